// The one way every file of the program is written: beside its target, then renamed into place, or
// straight into a device, pipe or socket that the user named.
#pragma once

#include "bytesink.h"
#include "errors.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What makes two paths the same file, however they are spelled.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// The file at path (links followed) or behind an open descriptor; nothing when there is none or it
// cannot be looked at.
std::optional<FileId> fileIdOf(const std::string& path);
std::optional<FileId> fileIdOfDescriptor(int fd);

struct WriteRules {
    // The user gave this path as the output: a character device, FIFO or socket there (also through
    // links) is written straight into. Otherwise such a file is refused and left as it is.
    bool named = false;
    // An existing file at the target is left alone: OutputExists, nothing written.
    bool keepExisting = false;
    // The file that must not be written (the input of the run): refused with SameAsInput.
    std::optional<FileId> notSameAs;
};

// The file that WriteRules::keepExisting left alone; its text is the note that says so.
struct OutputExists : TomarelError {
    explicit OutputExists(std::string_view path);
};

// Where a write to a path goes, decided as writeFileAtomically decides it.
struct OutputTarget {
    enum class Kind {
        New,      // nothing there yet: created beside, renamed into place
        Replace,  // a regular file: replaced the same way, its permission bits kept
        Straight, // a device, FIFO or socket the user named: opened and written, no temporary
    };
    Kind kind = Kind::New;
    // New and Replace: the final target of the links, where the rename lands. Straight: the path.
    std::string path;
};

// Resolves path without writing anything. Links are followed when the running user, root or the
// owner of the folder that holds the link owns it (each link of a chain judged in its own folder);
// any other link is refused, as are folders, devices, FIFOs and sockets that were not named, block
// devices, a write-protected file (access(2)) and the file of rules.notSameAs. Refusals throw
// FileCreateError with the reason; an existing file under rules.keepExisting throws OutputExists.
OutputTarget inspectOutput(const std::string& path, const WriteRules& rules = {});

// Writes the bytes that produce() puts into its sink to path, by the rules of inspectOutput, so that
// a file at path is either the old one or the whole new one, never a part (only a Straight write can
// stop half-way). A new file gets 0666 less the umask. Any failure, of produce() too, throws
// FileCreateError with the path and the system's reason, and leaves no temporary file behind;
// exceptions of ours, std::bad_alloc and those that are neither std::runtime_error nor
// std::logic_error (a cancellation) pass unchanged.
void writeFileAtomically(const std::string& path, const std::function<void(ByteSink&)>& produce,
                         const WriteRules& rules = {});

// Removes the temporary files that writes of this process hold right now, for a signal handler
// that ends the process: async-signal-safe, and the writes in question fail if they go on.
void removeTemporariesInFlight() noexcept;
