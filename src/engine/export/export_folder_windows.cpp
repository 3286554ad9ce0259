#include "export_folder.h"

#ifdef Q_OS_WIN

#include "export_folder_parts.h"
#include "shown_text.h"

#include <QDir>
#include <QRandomGenerator>

#include <qt_windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora {

namespace detail {

namespace {

// Folder names that others take before one is free, before making one gives up.
constexpr int NAME_ATTEMPTS = 100;

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : _handle(handle) {}
    ~Handle() {
        if (valid())
            CloseHandle(_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return _handle != INVALID_HANDLE_VALUE && _handle != nullptr; }
    HANDLE get() const { return _handle; }
    HANDLE release() { return std::exchange(_handle, INVALID_HANDLE_VALUE); }

private:
    HANDLE _handle;
};

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

std::wstring wide(std::string_view text) {
    return {text.begin(), text.end()};
}

// Made on each use: a static string would go with the program's statics while a removal still runs.
std::wstring lock_name() {
    return wide(EXPORT_LOCK);
}

QString cannot_write(const QString& output_dir, DWORD error) {
    return QStringLiteral("Cannot write in %1: %2")
        .arg(shown_name(QDir::toNativeSeparators(output_dir)), qt_error_string(int(error)));
}

// The account this program runs as, as SDDL text ("S-1-5-21-…"); empty where it cannot be read.
std::wstring current_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    LPWSTR text = nullptr;
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    std::wstring user(text);
    LocalFree(text);
    return user;
}

// Owned by the user, who alone has any access, to the folder and what is made in it; nothing is
// inherited from the output folder.
std::wstring private_descriptor(const std::wstring& user) {
    return L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")";
}

// Whether the open file or folder is owned by the user.
bool owned_by(HANDLE handle, const std::wstring& user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    LPWSTR text = nullptr;
    const bool same = ConvertSidToStringSidW(owner, &text) && user == text;
    LocalFree(text);
    LocalFree(descriptor);
    return same;
}

std::optional<BY_HANDLE_FILE_INFORMATION> information(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return info;
}

ExportFolder::Identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens what is at path itself, a reparse point (a link or junction) as the point, not its target.
// Sharing no deletion, an open folder cannot be renamed or removed.
HANDLE open_entry(const std::wstring& path, DWORD access, DWORD sharing) {
    return CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_plain(const BY_HANDLE_FILE_INFORMATION& info, bool folder) {
    return !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           bool(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == folder;
}

// Everything in an export's folder but its lock and folders, which it never makes.
void remove_files_in(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && entry.cFileName != lock_name())
            names.emplace_back(entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const std::wstring& name : names)
        DeleteFileW((folder + L"\\" + name).c_str());
}

// Marks an open lock file for removal when its last handle closes.
void remove_when_closed(HANDLE lock) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(lock, FileDispositionInfo, &disposition, sizeof disposition);
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void remove_if_stale(const std::wstring& folder, const std::wstring& user) {
    Handle opened(open_entry(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, SHARE_ALL));
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = opened.valid() ? information(opened.get()) : std::nullopt;
    if (!info || !is_plain(*info, true) || !owned_by(opened.get(), user))
        return;
    Handle lock(open_entry(folder + L"\\" + lock_name(), GENERIC_READ | DELETE, SHARE_ALL));
    const std::optional<BY_HANDLE_FILE_INFORMATION> lock_info = lock.valid() ? information(lock.get()) : std::nullopt;
    OVERLAPPED start{};
    if (!lock_info || !is_plain(*lock_info, false) ||
        !LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start))
        return;
    remove_files_in(folder);
    remove_when_closed(lock.get());
    CloseHandle(lock.release());
    CloseHandle(opened.release());
    RemoveDirectoryW(folder.c_str());
}

void remove_stale_in(const std::wstring& output_dir) {
    const std::wstring user = current_user();
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = output_dir + L"\\" + wide(EXPORT_FOLDER_START);
    const HANDLE search = FindFirstFileW((pattern + L"*").c_str(), &entry);
    if (user.empty() || search == INVALID_HANDLE_VALUE) {
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
        return;
    }
    std::vector<std::wstring> names;
    do {
        if (is_export_folder_name(std::wstring_view(entry.cFileName)) &&
            (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            names.emplace_back(entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const std::wstring& name : names)
        remove_if_stale(output_dir + L"\\" + name, user);
}

QString random_letters() {
    static const QString characters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QString text;
    for (std::size_t i = 0; i < EXPORT_FOLDER_RANDOM; ++i)
        text += characters.at(QRandomGenerator::global()->bounded(int(characters.size())));
    return text;
}

} // namespace

// CreateDirectoryW fails on a name that is taken, so a free one is made, never one that exists.
Result<QString> make_private_folder(const QString& output_dir) {
    const std::wstring user = current_user();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (user.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(private_descriptor(user).c_str(),
                                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return Failure{cannot_write(output_dir, GetLastError())};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && error == ERROR_ALREADY_EXISTS; ++attempt) {
        const QString path =
            QDir::toNativeSeparators(QDir(output_dir).filePath(EXPORT_FOLDER_PREFIX + random_letters()));
        if (CreateDirectoryW(native(path).c_str(), &attributes)) {
            LocalFree(descriptor);
            SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
            return path;
        }
        error = GetLastError();
    }
    LocalFree(descriptor);
    return Failure{cannot_write(output_dir, error)};
}

} // namespace detail

using detail::Handle;

// Held without sharing its deletion, the folder can be neither renamed nor removed while the
// export lives. One that is not what was made (a junction put in its place) is refused.
Result<> ExportFolder::_open() {
    Handle folder(detail::open_entry(detail::native(_path), READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE));
    const std::optional<BY_HANDLE_FILE_INFORMATION> info =
        folder.valid() ? detail::information(folder.get()) : std::nullopt;
    if (!info || !detail::is_plain(*info, true) || !detail::owned_by(folder.get(), detail::current_user()))
        return Failure{output_folder_removed(_output_dir)};
    _identity = detail::identity_of(*info);
    _folder = folder.release();
    return {};
}

Result<> ExportFolder::_lock() {
    Handle lock(CreateFileW(detail::native(_path + u'\\' + EXPORT_LOCK_NAME).c_str(),
                            GENERIC_READ | GENERIC_WRITE | DELETE, detail::SHARE_ALL, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    OVERLAPPED start{};
    if (!lock.valid() || !LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &start))
        return Failure{detail::cannot_write(_output_dir, GetLastError())};
    _lock_file = lock.release();
    return {};
}

// The lock goes last, so that no other program takes the folder for a left-over before it is
// empty.
ExportFolder::~ExportFolder() {
    if (!_folder)
        return;
    detail::remove_files_in(detail::native(_path));
    if (_lock_file) {
        detail::remove_when_closed(_lock_file);
        CloseHandle(_lock_file);
    }
    CloseHandle(_folder);
    RemoveDirectoryW(detail::native(_path).c_str());
}

detail::ChildFolder ExportFolder::child_folder() const {
    return {_path};
}

Result<> ExportFolder::create_file(const QString& name, const QByteArray& bytes) {
    if (!detail::is_single_name(name))
        return Failure{detail::cannot_write(_output_dir, ERROR_INVALID_NAME)};
    const Handle file(CreateFileW(detail::native(_path + u'\\' + name).c_str(), GENERIC_WRITE, detail::SHARE_ALL,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return Failure{detail::cannot_write(_output_dir, GetLastError())};
    DWORD written = 0;
    if (!bytes.isEmpty() && (!WriteFile(file.get(), bytes.constData(), DWORD(bytes.size()), &written, nullptr) ||
                             written != DWORD(bytes.size())))
        return Failure{detail::cannot_write(_output_dir, GetLastError())};
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = detail::information(file.get());
    if (!info)
        return Failure{detail::cannot_write(_output_dir, GetLastError())};
    _created[name] = detail::identity_of(*info);
    return {};
}

bool ExportFolder::in_place() const {
    const Handle folder(detail::open_entry(detail::native(_path), FILE_READ_ATTRIBUTES, detail::SHARE_ALL));
    const std::optional<BY_HANDLE_FILE_INFORMATION> info =
        folder.valid() ? detail::information(folder.get()) : std::nullopt;
    return info && detail::is_plain(*info, true) && detail::identity_of(*info) == _identity;
}

std::optional<ExportFolder::Identity> ExportFolder::_identity_of(const QString& name) const {
    const Handle file(
        detail::open_entry(detail::native(_path + u'\\' + name), FILE_READ_ATTRIBUTES, detail::SHARE_ALL));
    const std::optional<BY_HANDLE_FILE_INFORMATION> info =
        file.valid() ? detail::information(file.get()) : std::nullopt;
    if (!info || !detail::is_plain(*info, false))
        return std::nullopt;
    return detail::identity_of(*info);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name. The result then takes the
// access of the output folder, as a file made there would, instead of the export folder's.
MoveOutcome ExportFolder::move_out(const QString& name, const QString& target) const {
    const std::wstring destination = detail::native(target);
    if (!MoveFileExW(detail::native(_path + u'\\' + name).c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return {Move::name_taken, {}};
        return {Move::failed, qt_error_string(int(error))};
    }
    ACL inherited_only{};
    InitializeAcl(&inherited_only, sizeof inherited_only, ACL_REVISION);
    SetNamedSecurityInfoW(const_cast<LPWSTR>(destination.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &inherited_only, nullptr);
    return {Move::done, {}};
}

void remove_stale_exports(const QString& output_dir) {
    detail::remove_stale_in(detail::native(output_dir));
}

// The thread uses no Qt, so it may still run while the program ends. One that cannot be started
// leaves the left-overs to the next export into that folder.
void remove_stale_exports_beside(const QString& output_dir) {
    try {
        std::thread([folder = detail::native(output_dir)] { detail::remove_stale_in(folder); }).detach();
    } catch (const std::system_error&) {
    }
}

} // namespace velmora

#endif
