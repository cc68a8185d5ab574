#include "atomicfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::error_code systemError(int code) { return {code, std::system_category()}; }
std::error_code lastError() { return systemError(errno); }

std::string reasonText(MessageId id) { return std::string(text(id)); }

FileId idOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::string folderOf(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A link chosen by someone else than the user, root or the folder's owner could point a write at
// any file the user may write: the rule the kernel applies to links in sticky folders.
void judgeLink(const std::string& path, const std::string& link, const struct stat& status)
{
    if (status.st_uid == ::geteuid() || status.st_uid == 0)
        return;
    struct stat folder {};
    if (::stat(folderOf(link).c_str(), &folder) == 0 && folder.st_uid == status.st_uid)
        return;
    throw FileCreateError(path, reasonText(MessageId::LinkNotTrusted));
}

struct Decision {
    OutputTarget target;
    bool exists = false;
    struct stat status {}; // of what the path reaches, when it exists
};

Decision decide(const std::string& path, const WriteRules& rules)
{
    // The links of the last component, each judged before it is followed; the folders on the way
    // are the kernel's to resolve.
    std::string current = path;
    bool followed = false;
    for (int hops = 0;; ++hops) {
        if (hops > 40)
            throw FileCreateError(path, systemError(ELOOP));
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0) {
            if (errno == ENOENT)
                break;
            throw FileCreateError(path, lastError());
        }
        if (!S_ISLNK(link.st_mode))
            break;
        judgeLink(path, current, link);
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error)
            throw FileCreateError(path, error);
        const std::filesystem::path folder = std::filesystem::path(current).parent_path();
        current = (target.is_absolute() || folder.empty() ? target : folder / target).string();
        followed = true;
    }

    Decision decision;
    decision.target.path = current;
    if (::stat(path.c_str(), &decision.status) == 0) {
        decision.exists = true;
    } else if (errno != ENOENT) {
        throw FileCreateError(path, lastError());
    }
    if (!decision.exists) {
        decision.target.kind = OutputTarget::Kind::New;
        return decision;
    }
    const struct stat& status = decision.status;
    if (rules.notSameAs && idOf(status) == *rules.notSameAs)
        throw FileCreateError(path, reasonText(MessageId::SameAsInput));
    if (S_ISDIR(status.st_mode))
        throw FileCreateError(path, systemError(EISDIR));

    // A link whose text does not name what the kernel reaches (/proc/self/fd/1 and the like) can
    // only be written through as it is.
    bool nameless = false;
    if (followed) {
        struct stat reached {};
        nameless = ::lstat(current.c_str(), &reached) != 0 || idOf(reached) != idOf(status);
    }
    const bool stream = S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
    if (stream || (S_ISREG(status.st_mode) && nameless)) {
        if (!rules.named)
            throw FileCreateError(path, reasonText(MessageId::SpecialOutput));
        decision.target = {OutputTarget::Kind::Straight, path};
        return decision;
    }
    if (!S_ISREG(status.st_mode))
        throw FileCreateError(path, reasonText(MessageId::NotRegularFile));
    if (rules.keepExisting)
        throw OutputExists(path);
    // Renaming needs only the folder's permission; a file its user made read-only stays as it is.
    if (::access(current.c_str(), W_OK) != 0)
        throw FileCreateError(path, lastError());
    decision.target.kind = OutputTarget::Kind::Replace;
    return decision;
}

// The temporaries being written, for removeTemporariesInFlight. A slot is free (0), claimed by a
// writer (1) or names a temporary (2); the handler only reads slots in state 2.
struct TemporarySlot {
    std::atomic<int> state{0};
    int folder = -1;
    char name[32] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr std::size_t slotCount = 1024;
TemporarySlot temporaries[slotCount];

// Claims a slot for one write; without a free one the write goes on unregistered.
class Registration {
public:
    Registration()
    {
        for (std::size_t i = 0; i < slotCount; ++i) {
            int expected = 0;
            if (temporaries[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
                m_slot = &temporaries[i];
                return;
            }
        }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration()
    {
        if (m_slot != nullptr)
            m_slot->state.store(0, std::memory_order_release);
    }
    void name(int folder, const std::string& temporary)
    {
        if (m_slot == nullptr)
            return;
        m_slot->state.store(1, std::memory_order_relaxed);
        m_slot->folder = folder;
        const std::size_t length = std::min(temporary.size(), sizeof m_slot->name - 1);
        std::memcpy(m_slot->name, temporary.data(), length);
        m_slot->name[length] = '\0';
        m_slot->state.store(2, std::memory_order_release);
    }
    void clear()
    {
        if (m_slot != nullptr)
            m_slot->state.store(1, std::memory_order_release);
    }

private:
    TemporarySlot* m_slot = nullptr;
};

std::string temporaryName()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    // Short, so that a target name of any length the file system allows leaves room for it.
    std::string name = ".tomarel-";
    for (int i = 0; i < 6; ++i)
        name += letters[pick(generator)];
    return name;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now and tells whether the system took every byte.
    std::error_code close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) != 0 ? lastError() : std::error_code();
    }

private:
    int m_fd;
};

int connectSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Runs produce into fd and turns its failures into ours; cleanup runs before anything is thrown.
void produceInto(const std::string& path, int fd, const std::function<void(ByteSink&)>& produce,
                 const std::function<void()>& cleanup)
{
    try {
        DescriptorSink sink(fd);
        produce(sink);
    } catch (const std::system_error& error) {
        cleanup();
        throw FileCreateError(path, error.code());
    } catch (const TomarelError&) {
        cleanup();
        throw;
    } catch (const std::runtime_error& error) {
        cleanup();
        throw FileCreateError(path, std::string(error.what()));
    } catch (const std::logic_error& error) {
        // A writer's refusal ("too large for the format") becomes the reason.
        cleanup();
        throw FileCreateError(path, std::string(error.what()));
    } catch (...) {
        cleanup();
        throw;
    }
}

void writeStraight(const std::string& path, const struct stat& status, const std::function<void(ByteSink&)>& produce)
{
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(status.st_mode) ? O_TRUNC : 0);
    Descriptor fd(S_ISSOCK(status.st_mode) ? connectSocket(path) : ::open(path.c_str(), flags));
    if (fd.get() < 0)
        throw FileCreateError(path, lastError());
    produceInto(path, fd.get(), produce, [] {});
    if (const std::error_code failure = fd.close())
        throw FileCreateError(path, failure);
}

// Moves temporary to name, refusing to replace a file that appeared meanwhile when asked to.
int renameInto(int folder, const std::string& temporary, const std::string& name, bool keepExisting)
{
    if (!keepExisting)
        return ::renameat(folder, temporary.c_str(), folder, name.c_str());
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without RENAME_NOREPLACE: a hard link fails where the name is taken.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0)
        return -1;
    ::unlinkat(folder, temporary.c_str(), 0);
    return 0;
}

} // namespace

OutputExists::OutputExists(std::string_view path)
    : TomarelError(MessageId::KeptExisting, withPath(text(MessageId::KeptExisting), displayPath(path)),
                   std::string(path))
{
}

std::optional<FileId> fileIdOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return idOf(status);
}

std::optional<FileId> fileIdOfDescriptor(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return idOf(status);
}

OutputTarget inspectOutput(const std::string& path, const WriteRules& rules) { return decide(path, rules).target; }

namespace {

// Calls put (a write or pwrite of at most 1 GiB) until count bytes are written, retrying what a
// signal interrupts; told after each part how many bytes went.
template <class Put, class Advanced>
void putAll(const std::uint8_t* bytes, std::size_t count, const Put& put, const Advanced& advanced)
{
    while (count > 0) {
        const ::ssize_t done = put(bytes, std::min<std::size_t>(count, std::size_t{1} << 30));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(lastError());
        }
        if (done == 0)
            throw std::system_error(systemError(EIO));
        bytes += done;
        count -= static_cast<std::size_t>(done);
        advanced(static_cast<std::uint64_t>(done));
    }
}

} // namespace

void DescriptorSink::write(const std::uint8_t* bytes, std::size_t count)
{
    putAll(
        bytes, count, [&](const std::uint8_t* part, std::size_t size) { return ::write(m_fd, part, size); },
        [&](std::uint64_t done) { m_written += done; });
}

bool DescriptorSink::canWriteAt()
{
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const int flags = ::fcntl(m_fd, F_GETFL);
    const ::off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    return flags >= 0 && (flags & O_APPEND) == 0 && position >= 0 && static_cast<std::uint64_t>(position) >= m_written;
}

void DescriptorSink::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    const ::off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0)
        throw std::system_error(lastError());
    if (offset > m_written || count > m_written - offset)
        throw std::system_error(systemError(EINVAL));
    auto at = static_cast<::off_t>(static_cast<std::uint64_t>(position) - m_written + offset);
    putAll(
        bytes, count, [&](const std::uint8_t* part, std::size_t size) { return ::pwrite(m_fd, part, size, at); },
        [&](std::uint64_t done) { at += static_cast<::off_t>(done); });
}

void ByteSink::writeAt(std::uint64_t, const std::uint8_t*, std::size_t)
{
    throw std::system_error(systemError(ESPIPE));
}

void VectorSink::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    const std::size_t written = m_bytes.size() - m_start;
    if (offset > written || count > written - offset)
        throw std::system_error(systemError(EINVAL));
    std::memcpy(m_bytes.data() + m_start + offset, bytes, count);
}

void writeFileAtomically(const std::string& path, const std::function<void(ByteSink&)>& produce,
                         const WriteRules& rules)
{
    const Decision decision = decide(path, rules);
    if (decision.target.kind == OutputTarget::Kind::Straight) {
        writeStraight(path, decision.status, produce);
        return;
    }

    const std::string& target = decision.target.path;
    const std::string name = std::filesystem::path(target).filename().string();
    if (name.empty() || name == "." || name == "..")
        throw FileCreateError(path, systemError(EISDIR));
    // The temporary and the rename go through the folder's descriptor, so both land in the same
    // folder whatever happens to its name meanwhile.
    const Descriptor folder(::open(folderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw FileCreateError(path, lastError());
    const long nameMax = ::fpathconf(folder.get(), _PC_NAME_MAX);
    if (name.size() > static_cast<std::size_t>(nameMax > 0 ? nameMax : NAME_MAX))
        throw FileCreateError(path, systemError(ENAMETOOLONG));

    Registration registration;
    std::string temporary;
    int created = -1;
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temporary = temporaryName();
        // Named before it exists, so that no moment has a temporary the registry does not know.
        registration.name(folder.get(), temporary);
        created = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (created < 0 && errno != EEXIST) {
            const std::error_code error = lastError();
            registration.clear();
            throw FileCreateError(path, error);
        }
    }
    if (created < 0) {
        registration.clear();
        throw FileCreateError(path, systemError(EEXIST));
    }
    Descriptor fd(created);
    const auto removeTemporary = [&] {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        registration.clear();
    };

    if (decision.target.kind == OutputTarget::Kind::Replace)
        ::fchmod(fd.get(), decision.status.st_mode & 07777);
    // No fsync: it would triple the time of a large save, and the rename already keeps the old
    // file whole whenever writing fails.
    produceInto(path, fd.get(), produce, removeTemporary);
    std::error_code failure = fd.close();
    if (!failure && renameInto(folder.get(), temporary, name, rules.keepExisting) != 0) {
        failure = lastError();
        if (failure.value() == EEXIST && rules.keepExisting) {
            removeTemporary();
            throw OutputExists(path);
        }
    }
    if (failure) {
        removeTemporary();
        throw FileCreateError(path, failure);
    }
    registration.clear();
}

void removeTemporariesInFlight() noexcept
{
    for (TemporarySlot& slot : temporaries)
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlinkat(slot.folder, slot.name, 0);
}
