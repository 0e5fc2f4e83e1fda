// Whole-file writes that never leave half a file, and the confined look-up below a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "backend/core/files.hpp"
#include "backend/core/text.hpp"

namespace core = tavrin::core;
namespace fs = std::filesystem;

namespace {

// Checks whole-file writes and confined look-ups against real files. The fixture makes a randomly
// named folder under the system's temporary directory before a test body runs and removes it with
// its contents afterwards. names() lists a folder in sorted order, so a temporary file left beside
// a target shows up as an extra entry. The write tests compare content, permission bits and that
// listing; the look-up test builds files and symbolic links and compares the resolved paths.
class Files : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tavrin-core-" + core::random_hex(12));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // With an error_code, a file system error during removal is stored here instead of being
        // thrown out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        // directory_iterator promises no order, and the tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Files, AtomicWriteCreatesReplacesAndLeavesNoTemporaryFile) {
    auto target = dir / "a" / "b" / "settings.json";
    core::write_file_atomic(target, "first");
    EXPECT_EQ(core::read_file(target), "first");
    // The length 7 keeps the zero byte and the "cond" after it; without it the string would end at
    // "se".
    core::write_file_atomic(target, std::string("se\0cond", 7));
    EXPECT_EQ(core::read_file(target), std::string("se\0cond", 7));
    core::write_file_atomic(target, "");
    EXPECT_EQ(core::read_file(target), "");
    EXPECT_EQ(names(target.parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_FALSE(core::read_file(dir / "missing").has_value());
}

TEST_F(Files, AtomicWriteKeepsOwnerOnlyFilesPrivate) {
    auto target = dir / "secret";
    core::write_file_atomic(target, "pw", core::kOwnerOnly);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, leaving 0600: read and write for the owner, nothing for
    // group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Files, FailedAtomicWriteKeepsTheOldFileAndCleansUp) {
    // A folder in the target's place cannot be replaced by a file.
    fs::create_directories(dir / "taken");
    EXPECT_THROW(core::write_file_atomic(dir / "taken", "x"), std::runtime_error);
    EXPECT_EQ(names(dir), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
}

TEST_F(Files, ConfinedPathStaysBelowTheFolderAfterResolvingLinks) {
    auto root = dir / "root";
    fs::create_directories(root / "sub");
    fs::create_directories(dir / "root2");
    std::ofstream(root / "a.txt") << "a";
    std::ofstream(dir / "outside.txt") << "o";
    std::ofstream(dir / "root2" / "b.txt") << "b";
    fs::create_symlink(dir / "outside.txt", root / "link_out");
    fs::create_symlink(root / "a.txt", root / "link_in");
    // This link points above root, so "sub/up/outside.txt" leaves the folder without any ".." in
    // it.
    fs::create_symlink(dir, root / "sub" / "up");

    // The temporary directory may itself be reached through a link, so the expected paths start
    // from the resolved root.
    const auto canonical_root = fs::canonical(root);
    // An empty expected value means refusal. Root itself is refused too, which is why "sub/.."
    // fails although it does not leave the folder.
    struct Case {
        std::string rel;
        std::optional<fs::path> expected;
    } cases[] = {
        {"a.txt", canonical_root / "a.txt"},
        {"sub/../a.txt", canonical_root / "a.txt"},
        {"sub/new.txt", canonical_root / "sub" / "new.txt"},  // need not exist
        {"link_in", canonical_root / "a.txt"},
        {"link_out", std::nullopt},
        {"sub/up/outside.txt", std::nullopt},
        {"../outside.txt", std::nullopt},
        {"../root2/b.txt", std::nullopt},  // a sibling whose name starts like root
        {"/etc/passwd", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"sub/..", std::nullopt},
        {std::string("a.txt\0x", 7), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(core::confined_path(root, c.rel), c.expected);
    }
    // The root may be named through a link itself.
    fs::create_symlink(root, dir / "root_link");
    EXPECT_EQ(core::confined_path(dir / "root_link", "a.txt"), canonical_root / "a.txt");
}

}  // namespace
