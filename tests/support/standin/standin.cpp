// A stand-in for ffmpeg or ffprobe: it reads the steps file beside its own executable (its path
// without ".exe", plus ".steps") and carries the steps out one after the other. The step language
// is described in tests/support/standin.h. Plain C++ and the fewest OS calls, so that one source
// builds for Linux and, with MinGW, for Windows.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// What the stand-in itself goes wrong with: a steps file it cannot read, a program it cannot start.
constexpr int STANDIN_FAILURE = 125;
constexpr int CANNOT_RUN = 127;
// Large enough to be cheap, small enough that a full pipe stops a flood part-way.
constexpr std::size_t CHUNK = 64 * 1024;
constexpr unsigned POLL_MS = 20;
const std::string OWN_ARGUMENTS = "$@";

[[noreturn]] void fail(const std::string& why, int status = STANDIN_FAILURE) {
    std::fprintf(stderr, "standin: %s\n", why.c_str());
    std::exit(status);
}

fs::path path_of(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

void write_all(std::FILE* stream, std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        std::exit(STANDIN_FAILURE); // the stream itself is what broke, so there is nowhere to say so
}

// Replaces the file, which appears with all its text at once: a test that polls for it never reads
// it half written.
void write_file(const std::string& path, const std::string& text) {
    const fs::path target = path_of(path);
    fs::path partial = target;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (!(file << text) || !file.flush())
            fail("cannot write " + path);
    }
    std::error_code error;
    fs::rename(partial, target, error);
    if (error)
        fail("cannot write " + path + ": " + error.message());
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw std::invalid_argument("bad \\x escape");
}

std::string unescaped(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size())
            throw std::invalid_argument("\\ at the end of the line");
        switch (text[i]) {
        case '\\': bytes += '\\'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'x':
            if (i + 2 >= text.size())
                throw std::invalid_argument("bad \\x escape");
            bytes += char(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
            break;
        default: throw std::invalid_argument(std::string("unknown escape \\") + text[i]);
        }
    }
    return bytes;
}

// ---- what differs between the systems --------------------------------------------------------

#ifdef _WIN32

std::wstring wide(const std::string& utf8) {
    std::wstring text(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), int(text.size()));
    return text;
}

std::string utf8(const std::wstring& text) {
    std::string bytes(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr),
                      '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), int(bytes.size()), nullptr, nullptr);
    return bytes;
}

fs::path own_executable(const char*) {
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), DWORD(name.size())));
    return fs::path(name);
}

// The arguments as UTF-8, whatever the system's code page: main's argv would lose characters.
Words own_arguments(int, char**) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    Words words;
    for (int i = 1; i < count; ++i)
        words.push_back(utf8(arguments[i]));
    LocalFree(arguments);
    return words;
}

void use_binary_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

void sleep_ms(unsigned ms) {
    Sleep(ms);
}

// One argument as the C runtime's command line parser reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        for (; it != argument.end() && *it == L'\\'; ++it)
            ++backslashes;
        if (it == argument.end()) {
            text.append(backslashes * 2, L'\\');
            break;
        }
        text.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        text.push_back(*it);
    }
    return text + L"\"";
}

// A bare name is looked up on PATH alone: CreateProcess would look in this program's own folder
// first and find the stand-in itself.
std::wstring program_file(const std::string& program) {
    const std::wstring name = wide(program);
    if (name.find_first_of(L"\\/:") != std::wstring::npos)
        return name;
    std::wstring search(32768, L'\0');
    search.resize(GetEnvironmentVariableW(L"PATH", search.data(), DWORD(search.size())));
    std::wstring found(32768, L'\0');
    found.resize(SearchPathW(search.c_str(), name.c_str(), L".exe", DWORD(found.size()), found.data(), nullptr));
    return found.empty() ? name : found;
}

// The child shares this program's standard streams.
HANDLE start_child(const Words& command) {
    std::wstring line;
    for (const std::string& word : command)
        line += (line.empty() ? L"" : L" ") + quoted(wide(word));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    const std::wstring file = program_file(command.front());
    if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        fail("cannot run " + command.front() + ": error " + std::to_string(GetLastError()), CANNOT_RUN);
    CloseHandle(child.hThread);
    return child.hProcess;
}

[[noreturn]] void run_and_exit_with_its_status(const Words& command) {
    const HANDLE child = start_child(command);
    WaitForSingleObject(child, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child, &status);
    ExitProcess(status);
}

void start_and_leave(const Words& command) {
    CloseHandle(start_child(command));
}

// There is no exec on Windows; a child with the same streams and outcome comes closest.
[[noreturn]] void replace_with(const Words& command) {
    run_and_exit_with_its_status(command);
}

// Qt reports an exit code in the range of Windows' error statuses as a crash.
[[noreturn]] void end_abnormally() {
    TerminateProcess(GetCurrentProcess(), 0xC0000005);
    std::abort();
}

// A console child gets no termination request on Windows; it is only ever terminated outright.
void ignore_termination_requests() {}

#else

fs::path own_executable(const char* argv0) {
    std::error_code error;
    const fs::path link = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::absolute(argv0) : link;
}

Words own_arguments(int argc, char** argv) {
    return Words(argv + 1, argv + argc);
}

void use_binary_streams() {}

unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}

void sleep_ms(unsigned ms) {
    timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&rest, &rest) != 0) {
    }
}

std::vector<char*> argv_of(const Words& command) {
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The child shares this program's standard streams; a bare name is looked up on PATH.
pid_t start_child(const Words& command) {
    pid_t child = 0;
    const int error =
        ::posix_spawnp(&child, command.front().c_str(), nullptr, nullptr, argv_of(command).data(), environ);
    if (error != 0)
        fail("cannot run " + command.front() + ": " + std::strerror(error), CANNOT_RUN);
    return child;
}

// Ends the way the child ended, by the same signal too.
[[noreturn]] void run_and_exit_with_its_status(const Words& command) {
    const pid_t child = start_child(command);
    int status = 0;
    while (::waitpid(child, &status, 0) == -1) {
        if (errno != EINTR)
            fail("cannot wait for " + command.front());
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

void start_and_leave(const Words& command) {
    start_child(command);
}

// Keeps the process id, which a test may have recorded.
[[noreturn]] void replace_with(const Words& command) {
    ::execvp(command.front().c_str(), argv_of(command).data());
    fail("cannot run " + command.front() + ": " + std::strerror(errno), CANNOT_RUN);
}

[[noreturn]] void end_abnormally() {
    std::raise(SIGKILL);
    std::abort();
}

// Inherited by every child started afterwards, as an ignored signal is.
void ignore_termination_requests() {
    std::signal(SIGTERM, SIG_IGN);
}

#endif

// ---- the steps -------------------------------------------------------------------------------

// A step's fields: none, the rest of the line as one field, a number, a count and a byte, or a command.
enum class Fields { none, rest, number, count_and_byte, command };

struct Kind {
    const char* name;
    Fields fields;
    void (*perform)(const Words& own_arguments, const Words& fields);
};

struct Step {
    const Kind* kind;
    Words fields;
};

unsigned long long number_in(const std::string& word) {
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        throw std::invalid_argument("not a number: " + word);
    return value;
}

// The command, from its words as written: "$@" stands for the stand-in's own arguments.
Words command_of(const Words& own_arguments, const Words& written) {
    Words command;
    for (const std::string& word : written) {
        if (word == OWN_ARGUMENTS)
            command.insert(command.end(), own_arguments.begin(), own_arguments.end());
        else
            command.push_back(unescaped(word));
    }
    return command;
}

void flood(std::FILE* stream, const Words& fields) {
    const std::string chunk(CHUNK, fields[1].front());
    for (unsigned long long left = number_in(fields[0]); left > 0; left -= std::min<unsigned long long>(left, CHUNK))
        write_all(stream, std::string_view(chunk).substr(0, std::min<unsigned long long>(left, CHUNK)));
}

void write_out(const Words&, const Words& fields) {
    write_all(stdout, fields[0]);
}
void write_err(const Words&, const Words& fields) {
    write_all(stderr, fields[0]);
}
void flood_out(const Words&, const Words& fields) {
    flood(stdout, fields);
}
void flood_err(const Words&, const Words& fields) {
    flood(stderr, fields);
}

void replay_file(const Words&, const Words& fields) {
    std::ifstream file(path_of(fields[0]), std::ios::binary);
    if (!file)
        fail("cannot read " + fields[0]);
    std::string chunk(CHUNK, '\0');
    while (file.read(chunk.data(), std::streamsize(chunk.size())) || file.gcount() > 0)
        write_all(stdout, std::string_view(chunk).substr(0, std::size_t(file.gcount())));
}

void record_arguments(const Words& own_arguments, const Words& fields) {
    std::string lines;
    for (const std::string& argument : own_arguments)
        lines += argument + '\n';
    write_file(fields[0], lines);
}

void record_pid(const Words&, const Words& fields) {
    write_file(fields[0], std::to_string(process_id()) + '\n');
}

void sleep_for(const Words&, const Words& fields) {
    sleep_ms(unsigned(number_in(fields[0])));
}

void wait_for_file(const Words&, const Words& fields) {
    std::error_code error;
    while (!fs::exists(path_of(fields[0]), error))
        sleep_ms(POLL_MS);
}

void exit_with(const Words&, const Words& fields) {
    std::exit(int(number_in(fields[0])));
}

void crash(const Words&, const Words&) {
    end_abnormally();
}
void ignore_termination(const Words&, const Words&) {
    ignore_termination_requests();
}
void run(const Words& own, const Words& fields) {
    run_and_exit_with_its_status(command_of(own, fields));
}
void start(const Words& own, const Words& fields) {
    start_and_leave(command_of(own, fields));
}
void exec(const Words& own, const Words& fields) {
    replace_with(command_of(own, fields));
}

const Kind KINDS[] = {
    {"out", Fields::rest, write_out},
    {"err", Fields::rest, write_err},
    {"out-repeat", Fields::count_and_byte, flood_out},
    {"err-repeat", Fields::count_and_byte, flood_err},
    {"out-file", Fields::rest, replay_file},
    {"args-to", Fields::rest, record_arguments},
    {"pid-to", Fields::rest, record_pid},
    {"sleep", Fields::number, sleep_for},
    {"wait-for", Fields::rest, wait_for_file},
    {"exit", Fields::number, exit_with},
    {"crash", Fields::none, crash},
    {"ignore-term", Fields::none, ignore_termination},
    {"run", Fields::command, run},
    {"start", Fields::command, start},
    {"exec", Fields::command, exec},
};

// ---- reading the steps file ------------------------------------------------------------------

// Fields are separated by exactly one space, so two spaces in a row hold an empty field. The
// words come back as written, escapes and all.
Words split_words(std::string_view text) {
    Words words;
    for (std::size_t start = 0;;) {
        const std::size_t space = text.find(' ', start);
        words.emplace_back(text.substr(start, space - start));
        if (space == std::string_view::npos)
            return words;
        start = space + 1;
    }
}

Words fields_of(Fields shape, std::string_view text) {
    switch (shape) {
    case Fields::none:
        if (!text.empty())
            throw std::invalid_argument("wants nothing after its name");
        return {};
    case Fields::rest: return {unescaped(text)};
    case Fields::number:
        number_in(std::string(text)); // refused now rather than when the step comes
        return {std::string(text)};
    case Fields::count_and_byte: {
        const Words words = split_words(text);
        if (words.size() != 2 || unescaped(words[1]).size() != 1)
            throw std::invalid_argument("wants a count and one byte");
        number_in(words[0]);
        return {words[0], unescaped(words[1])};
    }
    case Fields::command: {
        // Kept as written, so that an escaped "$@" stays apart from the one that stands for the
        // arguments; unescaped now only to refuse a bad escape before any step runs.
        const Words words = split_words(text);
        if (words.front().empty())
            throw std::invalid_argument("wants a program");
        for (const std::string& word : words)
            unescaped(word);
        return words;
    }
    }
    return {};
}

Step step_of(std::string_view line) {
    const std::size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    for (const Kind& kind : KINDS) {
        if (name == kind.name)
            return {&kind, fields_of(kind.fields, rest)};
    }
    throw std::invalid_argument("unknown step " + std::string(name));
}

// Every line is read before any step runs, so that a mistake in the file changes nothing.
std::vector<Step> read_steps(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input)
        fail("cannot read " + text_of(file));
    std::vector<Step> steps;
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        try {
            steps.push_back(step_of(line));
        } catch (const std::invalid_argument& error) {
            fail(text_of(file) + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    return steps;
}

fs::path steps_file(const fs::path& executable) {
    fs::path file = executable;
    if (file.extension() == ".exe")
        file.replace_extension();
    file += ".steps";
    return file;
}

} // namespace

int main(int argc, char** argv) {
    use_binary_streams();
    // Each write goes straight to the stream, so a full pipe holds the stand-in where it writes and
    // a crash loses nothing written before it (Windows' C runtime buffers even standard error).
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const Words arguments = own_arguments(argc, argv);
    for (const Step& step : read_steps(steps_file(own_executable(argv[0]))))
        step.kind->perform(arguments, step.fields);
    return 0;
}
