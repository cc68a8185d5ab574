// The one file writer: whole files or none, links followed, protected files refused.
#include "atomicfile.h"
#include "errors.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const std::string& path, const std::string& text)
{
    writeFileAtomically(path, [&](ByteSink& sink) {
        sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    });
}

class AtomicFileTest : public TempFolderTest {
protected:
    // Everything in the folder but the names given: a leftover temporary shows up here.
    std::vector<std::string> others(std::initializer_list<std::string> known) const
    {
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
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    writeText(target.string(), "new");
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(others({"a.bmp"}).empty());
}

TEST_F(AtomicFileTest, AFailingProducerLeavesTheOldFileAndNoTemporary)
{
    const auto target = dir / "a.bmp";
    std::ofstream(target) << "old";
    EXPECT_THROW(writeFileAtomically(target.string(),
                                     [](ByteSink& sink) {
                                         sink.write(reinterpret_cast<const std::uint8_t*>("x"), 1);
                                         throw std::length_error("too large for the format");
                                     }),
                 FileCreateError);
    EXPECT_EQ(contents(target), "old");
    EXPECT_TRUE(others({"a.bmp"}).empty());
}

TEST_F(AtomicFileTest, ALinkIsFollowedAndStaysALink)
{
    std::ofstream(dir / "real.bmp") << "old";
    fs::create_symlink("real.bmp", dir / "link.bmp");
    fs::create_symlink("link.bmp", dir / "chain.bmp");
    writeText((dir / "chain.bmp").string(), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain.bmp"));
    EXPECT_EQ(contents(dir / "real.bmp"), "new");
    // A dangling link creates its target.
    fs::create_symlink("missing.bmp", dir / "dangling.bmp");
    writeText((dir / "dangling.bmp").string(), "made");
    EXPECT_EQ(contents(dir / "missing.bmp"), "made");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.bmp"));
}

TEST_F(AtomicFileTest, RefusesWhatCannotBeAFile)
{
    fs::create_directory(dir / "folder");
    EXPECT_THROW(writeText((dir / "folder").string(), "x"), FileCreateError);
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    EXPECT_THROW(writeText((dir / "loop1").string(), "x"), FileCreateError);
    const std::string longName(256, 'n');
    try {
        writeText((dir / longName).string(), "x");
        FAIL() << "a 256-byte name was written";
    } catch (const FileCreateError& failure) {
        EXPECT_EQ(failure.reason(), "File name too long");
    }
    // 255 bytes are what the file system allows, and the temporary name must still fit.
    const std::string longest(255, 'n');
    writeText((dir / longest).string(), "x");
    EXPECT_EQ(contents(dir / longest), "x");
}

TEST_F(AtomicFileTest, AReadOnlyFileOfAUserWhoMayNotWriteItIsRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file; the rule is for ordinary users";
    const auto target = dir / "a.bmp";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read);
    try {
        writeText(target.string(), "new");
        FAIL() << "a read-only file was replaced";
    } catch (const FileCreateError& failure) {
        EXPECT_EQ(failure.reason(), "Permission denied");
    }
    EXPECT_EQ(contents(target), "old");
}

} // namespace
