// Another account's actions on shared folders, for the tests of what someone else can plant
// through the output folder (see other_account.h). Run as root, it becomes "nobody" before it does
// anything; run as anyone else, it cannot be another account and ends with status 77.
//
//   other_account check                          ends with 0 when it can act as another account
//   other_account mkdir PATH                     makes a folder anyone may write in (mode 0777), and
//                                                the folders above it that are missing
//   other_account write PATH TEXT                writes TEXT into the file PATH
//   other_account copy FROM TO                   copies the file FROM to TO
//   other_account swap FOLDER DIR FILE MARK      once MARK exists: renames the first entry in FOLDER
//                                                whose name starts with ".velmora" to that name plus
//                                                ".moved" and puts a link in its place, to DIR for a
//                                                folder and to FILE for anything else
//   other_account move FOLDER TO MARK            once MARK exists: renames FOLDER to TO
//
// swap and move print what they did ("swapped NAME", "moved"); every failure ends with a line on
// standard error and status 1.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int NO_OTHER_ACCOUNT = 77;

int fail(const std::string& what) {
    std::fprintf(stderr, "other_account: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

bool become_nobody() {
    if (::geteuid() != 0)
        return false;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0 &&
           ::getuid() != 0 && ::geteuid() != 0;
}

// Waits, with no time limit, for the test's sign that the moment has come.
void wait_for(const std::string& mark) {
    while (::access(mark.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string first_velmora_entry(const std::string& folder) {
    DIR* entries = ::opendir(folder.c_str());
    if (!entries)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.rfind(".velmora", 0) == 0) {
            found = name;
            break;
        }
    }
    ::closedir(entries);
    return found;
}

int make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST)
            return fail("mkdir " + path.substr(0, slash));
    }
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : fail("mkdir " + path);
}

int swap(const std::string& folder, const std::string& victim_folder, const std::string& victim_file,
         const std::string& mark) {
    wait_for(mark);
    const std::string name = first_velmora_entry(folder);
    if (name.empty())
        return fail("nothing to swap in " + folder);
    const std::string path = folder + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return fail(path);
    if (::rename(path.c_str(), (path + ".moved").c_str()) != 0)
        return fail("rename " + path);
    if (::symlink((S_ISDIR(status.st_mode) ? victim_folder : victim_file).c_str(), path.c_str()) != 0)
        return fail("symlink " + path);
    std::printf("swapped %s\n", name.c_str());
    return 0;
}

int act(const std::vector<std::string>& args) {
    const std::string& verb = args.at(0);
    if (verb == "check")
        return 0;
    if (verb == "mkdir" && args.size() == 2)
        return make_folders(args[1]);
    if (verb == "write" && args.size() == 3) {
        std::ofstream file(args[1], std::ios::binary | std::ios::trunc);
        file << args[2];
        return file.good() ? 0 : fail("write " + args[1]);
    }
    if (verb == "copy" && args.size() == 3) {
        std::ifstream from(args[1], std::ios::binary);
        std::ofstream to(args[2], std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        return from.good() && to.good() ? 0 : fail("copy " + args[1]);
    }
    if (verb == "swap" && args.size() == 5)
        return swap(args[1], args[2], args[3], args[4]);
    if (verb == "move" && args.size() == 4) {
        wait_for(args[3]);
        if (::rename(args[1].c_str(), args[2].c_str()) != 0)
            return fail("rename " + args[1]);
        std::printf("moved\n");
        return 0;
    }
    errno = EINVAL;
    return fail("unknown action " + verb);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        errno = EINVAL;
        return fail("no action");
    }
    if (!become_nobody()) {
        std::fprintf(stderr, "other_account: only root can act as another account here\n");
        return NO_OTHER_ACCOUNT;
    }
    ::umask(0);
    const int status = act(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return status;
}
