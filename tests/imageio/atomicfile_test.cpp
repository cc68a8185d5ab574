// The one file writer: whole files or none, links judged by their owners, special files only when
// named, protected files and the input refused.
#include "atomicfile.h"
#include "child_process.h"
#include "errors.h"
#include "scratch_mount.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reads the raw bytes with no whitespace skipped. A file that cannot be opened gives an empty
// string, so a comparison with non-empty text also proves that the file exists.
std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The producer passes the whole text to the sink in one call. It refers to the caller's string
// instead of copying it, so it has to run before this function returns.
void writeText(const std::string& path, const std::string& text, const WriteRules& rules = {})
{
    writeFileAtomically(
        path, [&](ByteSink& sink) { sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); },
        rules);
}

// The reason a write was refused with, or "written" when it was not refused.
std::string refusal(const std::string& path, const WriteRules& rules = {})
{
    // A permitted write really happens: after "written" the target holds the text "new", which
    // some tests then look for. Exceptions unrelated to FileCreateError leave this helper
    // unchanged.
    try {
        writeText(path, "new", rules);
        return "written";
    } catch (const FileCreateError& failure) {
        return failure.reason();
    }
}

// Rules for an output the user has named outright. The tests below use them to let FIFOs, sockets,
// pipes and character devices through; folders and block devices stay refused even so.
WriteRules named()
{
    WriteRules rules;
    rules.named = true;
    return rules;
}

// Rules under which a file already at the target stays and the write ends in OutputExists.
WriteRules keeping()
{
    WriteRules rules;
    rules.keepExisting = true;
    return rules;
}

// The expected side of a comparison with refusal(): the message text as an owned string.
std::string reasonOf(MessageId id) { return std::string(text(id)); }

// symlink_status looks at the entry itself, so a link to a FIFO put in the FIFO's place would not
// pass.
bool isFifo(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }

// Everything a FIFO receives until its writer closes it.
class FifoReader {
public:
    // Opening a FIFO for reading blocks until somebody opens it for writing. The reader therefore
    // runs in its own thread, leaving the test's thread free to do the write.
    explicit FifoReader(const fs::path& path)
        : m_thread([this, path] {
              std::ifstream in(path, std::ios::binary);
              m_bytes.assign(std::istreambuf_iterator<char>(in), {});
          })
    {
    }
    // Waits for the end of the stream, which comes when the writer closes the FIFO; only after the
    // join may m_bytes be read. Call it once per reader: a second join throws, and destroying a
    // thread that was not joined ends the program.
    std::string bytes()
    {
        m_thread.join();
        return m_bytes;
    }

private:
    // Must stay declared before m_thread. Members are initialised in declaration order, and the
    // thread may assign to this string as soon as it starts.
    std::string m_bytes;
    std::thread m_thread;
};

// The tests work in the inherited folder dir, and most finish by asking others() whether anything
// unexpected lies in it.
class AtomicFileTest : public TempFolderTest {
protected:
    // Everything in the folder but the names given: a leftover temporary shows up here.
    std::vector<std::string> others(std::initializer_list<std::string> known) const
    {
        // Directory order is unspecified, so callers use just the emptiness or the size of the
        // result. A known name that is absent from the folder is not reported here; its content
        // has to be checked separately.
        std::vector<std::string> rest;
        for (const auto& entry : fs::directory_iterator(dir))
            if (std::find(known.begin(), known.end(), entry.path().filename().string()) == known.end())
                rest.push_back(entry.path().filename().string());
        return rest;
    }
};

TEST_F(AtomicFileTest, ReplacesAFileAndKeepsItsPermissionBits)
{
    const auto target = dir / "a.bmp";
    std::ofstream(target) << "old";
    // Mode 0640 differs from the 0644 a fresh file gets under the common umask 022, so a
    // replacement that took default bits would be noticed.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    writeText(target.string(), "new");
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(others({"a.bmp"}).empty());
}

// A new file starts from 0666, and 0666 without the bits of 027 is 0640: read and write for the
// owner, read for the group, nothing for others.
TEST_F(AtomicFileTest, ANewFileGetsWhatTheUmaskLeaves)
{
    // The umask belongs to the whole process. It is put back straight after the write, before any
    // expectation, so that later tests create their files as usual.
    const mode_t previous = ::umask(027);
    writeText((dir / "new.bmp").string(), "new");
    ::umask(previous);
    EXPECT_EQ(fs::status(dir / "new.bmp").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(AtomicFileTest, AFailingProducerLeavesTheOldFileAndNoTemporary)
{
    const auto target = dir / "a.bmp";
    std::ofstream(target) << "old";
    EXPECT_THROW(writeFileAtomically(target.string(),
                                     [](ByteSink& sink) {
                                         // One byte goes out before the exception, so the failure
                                         // strikes a write that has already begun.
                                         sink.write(reinterpret_cast<const std::uint8_t*>("x"), 1);
                                         throw std::length_error("too large for the format");
                                     }),
                 FileCreateError);
    EXPECT_EQ(contents(target), "old");
    // A cancellation is no failure of the file: it passes unchanged, and cleans up the same way.
    struct Stop : std::exception {};
    // Stop derives from std::exception, as std::length_error does. A writer that turned every
    // std::exception into a FileCreateError would fail here.
    EXPECT_THROW(writeFileAtomically(target.string(), [](ByteSink&) { throw Stop(); }), Stop);
    EXPECT_EQ(contents(target), "old");
    EXPECT_TRUE(others({"a.bmp"}).empty());
}

TEST_F(AtomicFileTest, ALinkIsFollowedAndStaysALink)
{
    std::ofstream(dir / "real.bmp") << "old";
    // The link texts are relative, so they count from the folder of the link and not from the
    // current directory. Writing chain.bmp has to pass link.bmp and end at real.bmp.
    fs::create_symlink("real.bmp", dir / "link.bmp");
    fs::create_symlink("link.bmp", dir / "chain.bmp");
    writeText((dir / "chain.bmp").string(), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain.bmp"));
    EXPECT_EQ(contents(dir / "real.bmp"), "new");
    // A dangling link creates its target; one whose folder is missing cannot.
    fs::create_symlink("missing.bmp", dir / "dangling.bmp");
    writeText((dir / "dangling.bmp").string(), "made");
    EXPECT_EQ(contents(dir / "missing.bmp"), "made");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.bmp"));
    // The folder nowhere does not exist and is not created on the way; the reason is the system's
    // text for a missing path. The link itself stays, hence its name in the list below.
    fs::create_symlink("nowhere/x.bmp", dir / "lost.bmp");
    EXPECT_EQ(refusal((dir / "lost.bmp").string()), "No such file or directory");
    EXPECT_TRUE(others({"real.bmp", "link.bmp", "chain.bmp", "dangling.bmp", "missing.bmp", "lost.bmp"}).empty());
}

TEST_F(AtomicFileTest, RefusesWhatCannotBeAFile)
{
    fs::create_directory(dir / "folder");
    EXPECT_EQ(refusal((dir / "folder").string()), "Is a directory");
    // A trailing slash must not change the answer.
    EXPECT_EQ(refusal((dir / "folder").string() + "/"), "Is a directory");
    fs::create_symlink("folder", dir / "to-folder");
    // Naming the output opens the way to special files, not to folders, whether reached directly
    // or through a link.
    EXPECT_EQ(refusal((dir / "to-folder").string(), named()), "Is a directory");
    // A link may be made before its target exists, which is how the two can point at each other.
    // Following them would never end, so the system's limit on links gives the reason.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    EXPECT_EQ(refusal((dir / "loop1").string()), "Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_symlink(dir / "loop1"));
    EXPECT_TRUE(others({"folder", "to-folder", "loop1", "loop2"}).empty());
}

// Linux allows 255 bytes in a name. A temporary named after its target with, say, 7 characters
// added would still fit at length 248 but be too long from 249 on, so the lengths up to the limit
// are tried one by one.
TEST_F(AtomicFileTest, EveryNameTheFileSystemAllowsLeavesRoomForTheTemporary)
{
    for (std::size_t length = 248; length <= 255; ++length) {
        const std::string name(length, 'n');
        writeText((dir / name).string(), "x");
        EXPECT_EQ(contents(dir / name), "x") << length;
        // The first write created the file and this one replaces it, so both ways are tried at
        // each length.
        writeText((dir / name).string(), "y");
        EXPECT_EQ(contents(dir / name), "y") << length;
        fs::remove(dir / name);
    }
    // One byte over the limit: here the target's own name is at fault, and the system's reason is
    // passed on.
    EXPECT_EQ(refusal((dir / std::string(256, 'n')).string()), "File name too long");
    EXPECT_TRUE(others({}).empty());
}

TEST_F(AtomicFileTest, TheInputItselfIsRefusedHoweverItIsNamed)
{
    const auto input = dir / "a.bmp";
    std::ofstream(input) << "picture";
    fs::create_hard_link(input, dir / "hard.bmp");
    fs::create_symlink("a.bmp", dir / "soft.bmp");
    WriteRules rules;
    // The id stands for the file and not for its path, so it can be matched under other names.
    rules.notSameAs = fileIdOf(input.string());
    // Without an id there would be nothing to compare, and the loop below would overwrite the
    // picture.
    ASSERT_TRUE(rules.notSameAs);
    // The same path, a second hard link, a symbolic link and another spelling of the path.
    // Comparing path texts would catch just the first.
    for (const char* name : {"a.bmp", "hard.bmp", "soft.bmp", "./a.bmp"})
        EXPECT_EQ(refusal((dir / name).string(), rules), reasonOf(MessageId::SameAsInput)) << name;
    EXPECT_EQ(contents(input), "picture");
    EXPECT_TRUE(fs::is_symlink(dir / "soft.bmp"));
    // Another file is written as usual under the same rules.
    writeText((dir / "b.bmp").string(), "new", rules);
    EXPECT_EQ(contents(dir / "b.bmp"), "new");
    EXPECT_TRUE(others({"a.bmp", "hard.bmp", "soft.bmp", "b.bmp"}).empty());
}

TEST_F(AtomicFileTest, KeepingExistingFilesAlsoWhenOneAppearsDuringTheWrite)
{
    const auto existing = dir / "a.bmp";
    std::ofstream(existing) << "old";
    EXPECT_THROW(writeText(existing.string(), "new", keeping()), OutputExists);
    EXPECT_EQ(contents(existing), "old");

    const auto racing = dir / "b.bmp";
    try {
        writeFileAtomically(
            racing.string(),
            [&](ByteSink& sink) {
                // The file appears while the producer runs, after any check made at the start.
                // Only a final step that refuses to replace an existing name can keep "theirs".
                std::ofstream(racing) << "theirs";
                sink.write(reinterpret_cast<const std::uint8_t*>("ours"), 4);
            },
            keeping());
        FAIL() << "a file that appeared meanwhile was replaced";
    } catch (const OutputExists& kept) {
        // The exception carries the path that was asked for, and its message names it too.
        EXPECT_EQ(kept.path(), racing.string());
        EXPECT_NE(std::string(kept.what()).find(racing.string()), std::string::npos);
    }
    EXPECT_EQ(contents(racing), "theirs");

    // With nothing at the target, the same rules let the write go ahead.
    writeText((dir / "c.bmp").string(), "new", keeping());
    EXPECT_EQ(contents(dir / "c.bmp"), "new");
    EXPECT_TRUE(others({"a.bmp", "b.bmp", "c.bmp"}).empty());
}

TEST_F(AtomicFileTest, ASignalHandlerCanTakeTheTemporariesInFlight)
{
    const auto target = dir / "a.bmp";
    std::ofstream(target) << "old";
    std::size_t during = 0;
    EXPECT_THROW(writeFileAtomically(target.string(),
                                     [&](ByteSink& sink) {
                                         sink.write(reinterpret_cast<const std::uint8_t*>("half"), 4);
                                         // Counted from inside the producer, while the write is
                                         // under way: one entry besides a.bmp, the temporary.
                                         during = others({"a.bmp"}).size();
                                         // Called directly in place of a real signal. The producer
                                         // then goes on and returns normally, yet the write must
                                         // end in FileCreateError because its temporary is gone.
                                         removeTemporariesInFlight();
                                         sink.write(reinterpret_cast<const std::uint8_t*>("rest"), 4);
                                     }),
                 FileCreateError);
    EXPECT_EQ(during, 1u) << "the temporary beside the target";
    EXPECT_EQ(contents(target), "old");
    EXPECT_TRUE(others({"a.bmp"}).empty());
    // Nothing is left registered: the next write is not disturbed by an earlier one.
    removeTemporariesInFlight();
    writeText(target.string(), "new");
    EXPECT_EQ(contents(target), "new");
}

TEST_F(AtomicFileTest, AFifoIsWrittenStraightOnlyWhenNamed)
{
    const auto fifo = dir / "$a.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Not named: refused at once, though no reader would ever come.
    EXPECT_EQ(refusal(fifo.string()), reasonOf(MessageId::SpecialOutput));
    EXPECT_TRUE(isFifo(fifo));

    // The reader has to be started first: opening a FIFO for writing waits for a reader or fails
    // without one.
    FifoReader reader(fifo);
    writeText(fifo.string(), "picture bytes", named());
    EXPECT_EQ(reader.bytes(), "picture bytes");
    // The bytes went into the FIFO; it was not replaced by a regular file of the same name.
    EXPECT_TRUE(isFifo(fifo));

    // Through a link the same.
    fs::create_symlink("$a.bmp", dir / "link");
    EXPECT_EQ(refusal((dir / "link").string()), reasonOf(MessageId::SpecialOutput));
    // The first reader ended when its writer closed the FIFO, so the second write needs a reader
    // of its own.
    FifoReader second(fifo);
    writeText((dir / "link").string(), "again", named());
    EXPECT_EQ(second.bytes(), "again");
    EXPECT_TRUE(others({"$a.bmp", "link"}).empty());
}

TEST_F(AtomicFileTest, ASocketIsWrittenStraightOnlyWhenNamed)
{
    const auto path = dir / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed first: the copy below leaves out the last byte of sun_path, so the path ends in a
    // zero even if it is cut.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // Refused without a connection, since nothing accepts one yet.
    EXPECT_EQ(refusal(path.string()), reasonOf(MessageId::SpecialOutput));

    std::string received;
    std::thread server([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[256];
        // read returns 0 once the peer closes, so the join below also shows that the writer closed
        // its end.
        for (::ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
        ::close(connection);
    });
    // On Linux a socket path cannot be opened like a file; open fails with ENXIO. The bytes can
    // arrive only if the writer connects to it.
    writeText(path.string(), "over the socket", named());
    server.join();
    ::close(listener);
    EXPECT_EQ(received, "over the socket");
    EXPECT_TRUE(fs::is_socket(path));
}

TEST_F(AtomicFileTest, ALinkWhoseTextNamesNoFileIsWrittenThroughOnlyWhenNamed)
{
    // /proc/self/fd/N of a pipe, as /dev/stdout is when the output is piped.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // The text of this link is of the form pipe:[number], which is no path. A writer that resolved
    // links by their text alone would look for a file of that name.
    const std::string descriptor = "/proc/self/fd/" + std::to_string(pipe[1]);
    EXPECT_EQ(refusal(descriptor), reasonOf(MessageId::SpecialOutput));
    // No reading thread is needed: the 16 bytes fit into the pipe's buffer.
    writeText(descriptor, "through the pipe", named());
    ::close(pipe[1]);
    std::string received;
    char buffer[256];
    // The loop ends when no write end is open any more: the test has closed its own, and the
    // writer must have closed the one it opened.
    for (::ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    EXPECT_EQ(received, "through the pipe");
}

TEST_F(AtomicFileTest, LinksOfOtherUsersAreNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give links to other users";
    std::ofstream(dir / "victim.bmp") << "theirs";
    fs::create_symlink("victim.bmp", dir / "$planted.bmp");
    // lchown changes the link and not victim.bmp. Now a link of nobody's lies in a folder that
    // belongs to the test's user, and it must not be followed.
    ASSERT_EQ(::lchown((dir / "$planted.bmp").c_str(), nobody, nobody), 0);
    EXPECT_EQ(refusal((dir / "$planted.bmp").string()), reasonOf(MessageId::LinkNotTrusted));
    EXPECT_EQ(contents(dir / "victim.bmp"), "theirs");
    EXPECT_TRUE(fs::is_symlink(dir / "$planted.bmp"));

    // The same link in a folder of its owner is that owner's to set: followed.
    fs::create_directory(dir / "theirs");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), nobody, nobody), 0);
    fs::create_symlink("../victim.bmp", dir / "theirs/link.bmp");
    ASSERT_EQ(::lchown((dir / "theirs/link.bmp").c_str(), nobody, nobody), 0);
    // The owner of the link is also the owner of its folder, so the write reaches victim.bmp one
    // level up.
    writeText((dir / "theirs/link.bmp").string(), "new");
    EXPECT_EQ(contents(dir / "victim.bmp"), "new");

    // In a chain each link is judged in its own folder: ours to theirs, planted in our folder.
    fs::create_symlink("$planted.bmp", dir / "chain.bmp");
    EXPECT_EQ(refusal((dir / "chain.bmp").string()), reasonOf(MessageId::LinkNotTrusted));
    EXPECT_EQ(contents(dir / "victim.bmp"), "new");
}

TEST_F(AtomicFileTest, AsAnOrdinaryUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set up files of two users";
    // Folders of nobody: a read-only file of nobody's, a link of root's and a link of a third user.
    const auto home = dir / "home";
    fs::create_directories(home / "locked");
    std::ofstream(home / "mine.bmp") << "old";
    std::ofstream(home / "protected.bmp") << "old";
    fs::permissions(home / "protected.bmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink("mine.bmp", home / "roots-link.bmp");
    fs::create_symlink("mine.bmp", home / "strangers-link.bmp");
    // The iterator yields what is inside home but not home itself, which gets its owner below. The
    // two links with other owners must be changed after this loop, or it would undo them.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::lchown((home / "roots-link.bmp").c_str(), 0, 0), 0);
    ASSERT_EQ(::lchown((home / "strangers-link.bmp").c_str(), nobody - 1, nobody - 1), 0);
    ASSERT_EQ(::chown(home.c_str(), nobody, nobody), 0);
    // The ordinary user has to pass through dir to reach home.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // Mode 0500: nobody may list and enter the folder, but may not create names in it although it
    // is nobody's own.
    fs::permissions(home / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    // The checks run in a child that has given up root. A gtest expectation failing there would
    // not reach this process, so mismatches come back as text; an empty text means that all held.
    const std::string problems = inChild([] { return becomeUser(nobody); }, [&] {
        std::string found;
        const auto expect = [&](const fs::path& path, const std::string& reason) {
            const std::string got = refusal(path.string());
            if (got != reason)
                found += path.filename().string() + ": " + got + " instead of " + reason + "\n";
        };
        // Nobody may write to home, so a rename over this file would succeed. The refusal has to
        // come from the file's own read-only bits.
        expect(home / "protected.bmp", "Permission denied");
        expect(home / "locked/new.bmp", "Permission denied");
        expect(home / "strangers-link.bmp", reasonOf(MessageId::LinkNotTrusted));
        // Links of root's are followed in another user's folder too. This call really writes "new"
        // to mine.bmp, as is checked below.
        expect(home / "roots-link.bmp", "written");
        return found;
    });
    if (problems == "skip")
        GTEST_SKIP() << "cannot become an ordinary user here";
    EXPECT_EQ(problems, "");
    EXPECT_EQ(contents(home / "protected.bmp"), "old");
    EXPECT_EQ(contents(home / "mine.bmp"), "new") << "root's link is followed";
    EXPECT_TRUE(fs::is_symlink(home / "roots-link.bmp"));
    EXPECT_TRUE(fs::is_empty(home / "locked"));
}

TEST_F(AtomicFileTest, DeviceNodesInAMountNamespaceOfOurOwn)
{
    const fs::path mounted = dir / "dev";
    fs::create_directory(mounted);
    const std::string problems = inChild(
        [&] {
            // A chain of && stops at the first step not permitted here, and the test is then
            // skipped. Device 1,3 is the null device on Linux and 7,0 the first loop device.
            return privateMounts() && ::mount("tomarel-test", mounted.c_str(), "tmpfs", 0, "size=64k") == 0 &&
                   ::mknod((mounted / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
                   ::mknod((mounted / "block").c_str(), S_IFBLK | 0600, ::makedev(7, 0)) == 0;
        },
        [&] {
            std::string found;
            const auto expect = [&](const fs::path& path, const WriteRules& rules, const std::string& reason) {
                const std::string got = refusal(path.string(), rules);
                if (got != reason)
                    found += path.filename().string() + ": " + got + " instead of " + reason + "\n";
            };
            fs::create_symlink("null", mounted / "to-null");
            expect(mounted / "null", {}, reasonOf(MessageId::SpecialOutput));
            expect(mounted / "to-null", {}, reasonOf(MessageId::SpecialOutput));
            expect(mounted / "null", named(), "written");
            expect(mounted / "to-null", named(), "written");
            // A block device is refused even when named; the character device above is accepted.
            expect(mounted / "block", named(), reasonOf(MessageId::NotRegularFile));
            if (!fs::is_character_file(mounted / "null") || !fs::is_block_file(mounted / "block"))
                found += "a device node was replaced\n";
            // The three entries are null, block and the link to-null made above.
            if (std::distance(fs::directory_iterator(mounted), fs::directory_iterator()) != 3)
                found += "something was left beside the nodes\n";
            return found;
        });
    if (problems == "skip")
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(problems, "");
}

TEST_F(AtomicFileTest, AFullFileSystemKeepsTheOldFileAlsoThroughALink)
{
    const auto disk = ScratchMount::make(64 * 1024);
    if (!disk)
        GTEST_SKIP() << "may not mount a tmpfs here";
    const auto target = disk->path() / "a.bmp";
    // Written before the disk is filled; afterwards there would be no room for it.
    std::ofstream(target) << "old";
    ASSERT_TRUE(disk->fill());
    fs::create_symlink(target, dir / "link.bmp");
    // Four times the size of the whole disk, so it cannot fit.
    const std::string big(256 * 1024, 'x');
    // The second pass goes through a link on another file system. It must fail for lack of space
    // as well, which shows that the data is headed for the disk of the real target and not for the
    // folder of the link.
    for (const fs::path& path : {target, dir / "link.bmp"}) {
        try {
            writeText(path.string(), big);
            ADD_FAILURE() << "a full disk took the file";
        } catch (const FileCreateError& failure) {
            EXPECT_EQ(failure.reason(), "No space left on device");
            // The path reported is the one the caller gave, even if a link led elsewhere.
            EXPECT_EQ(failure.path(), path.string());
        }
        EXPECT_EQ(contents(target), "old");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(disk->path()), fs::directory_iterator()), 2); // the file and the filler
    EXPECT_TRUE(others({"link.bmp"}).empty());
}

TEST_F(AtomicFileTest, InspectingTellsWhereAWriteWouldGo)
{
    std::ofstream(dir / "real.bmp") << "old";
    fs::create_symlink("real.bmp", dir / "link.bmp");
    const OutputTarget replace = inspectOutput((dir / "link.bmp").string());
    EXPECT_EQ(replace.kind, OutputTarget::Kind::Replace);
    // The path is the one behind the link, where the replacement would take place.
    EXPECT_EQ(replace.path, (dir / "real.bmp").string());
    EXPECT_EQ(inspectOutput((dir / "new.bmp").string()).kind, OutputTarget::Kind::New);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Returns although no reader has opened the FIFO, so inspecting does not wait for one.
    EXPECT_EQ(inspectOutput((dir / "fifo").string(), named()).kind, OutputTarget::Kind::Straight);
    EXPECT_THROW(inspectOutput((dir / "real.bmp").string(), keeping()), OutputExists);
    // new.bmp is missing from the list on purpose: asking about it must not have created it.
    EXPECT_TRUE(others({"real.bmp", "link.bmp", "fifo"}).empty());
}

} // namespace
