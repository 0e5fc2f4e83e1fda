// Stored names, confined look-ups and download names of attachment files.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "backend/storage/files.hpp"
#include "tests/support/test_server.hpp"

namespace tavrin::test {
namespace {

// The last path component counts, with both slash kinds as separators: in "dir.v2/file" the dot
// belongs to the folder, so the result is empty. A suffix with quotes or spaces is dropped whole,
// not trimmed.
TEST(StoredExtension, LastComponentAndPlainExtensionOnly) {
    struct Case {
        const char* uploaded;
        const char* ext;
    } cases[] = {
        {"report.PDF", ".PDF"},           {"archive.tar.gz", ".gz"},   {"README", ""},
        {".bashrc", ""},                  {"name.", ""},               {"dir.v2/file", ""},
        {"C:\\scans\\id.jpeg", ".jpeg"}, {"../../evil.sh", ".sh"},    {"a.\"; rm -rf", ""},
        {"x.p/../../y", ""},              {"", ""},                    {"a.tiff+x", ".tiff+x"},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::stored_extension(c.uploaded), c.ext) << c.uploaded;
}

TEST(Confined, RefusesNamesThatLeaveTheFolder) {
    auto dir = make_temp_dir("storage-confined");
    fs::create_directories(dir / "docs");
    std::ofstream(dir / "secret.txt") << "s";
    std::ofstream(dir / "docs" / "a.pdf") << "a";
    fs::create_symlink(dir / "secret.txt", dir / "docs" / "link.pdf");
    // The expected path is canonicalised too, as the temp folder may itself lie behind a symlink.
    EXPECT_EQ(storage::confined(dir / "docs", "a.pdf"), fs::weakly_canonical(dir / "docs" / "a.pdf"));
    // link.pdf looks like a plain name inside docs but resolves to secret.txt one level up, so
    // checking the name alone would accept it.
    for (const char* bad : {"", ".", "..", "../secret.txt", "sub/a.pdf", "..\\secret.txt", "link.pdf"})
        EXPECT_FALSE(storage::confined(dir / "docs", bad).has_value()) << bad;
    // Length 7 keeps the NUL and the x; without it the string would end at the NUL and become the
    // accepted name a.pdf.
    EXPECT_FALSE(storage::confined(dir / "docs", std::string("a.pdf\0x", 7)).has_value());
    fs::remove_all(dir);
}

// Latin1 mode sends ü as the single byte FC; € has no Latin-1 byte and falls back to
// percent-encoded UTF-8.
TEST(ContentDisposition, PlainOrPercentEncodedNames) {
    using storage::PlainNames;
    // The Latin1 header is split into two literals because a hex escape would otherwise swallow
    // the f of "fung".
    struct Case {
        const char* name;
        PlainNames plain;
        const char* header;
    } cases[] = {
        {"report.PDF", PlainNames::Ascii, "attachment; filename=\"report.PDF\""},
        {"Prüfung 1.pdf", PlainNames::Ascii, "attachment; filename*=utf-8''Pr%C3%BCfung%201.pdf"},
        {"say \"hi\".pdf", PlainNames::Ascii, "attachment; filename*=utf-8''say%20%22hi%22.pdf"},
        {"a\r\nSet-Cookie: x", PlainNames::Ascii, "attachment; filename*=utf-8''a%0D%0ASet-Cookie%3A%20x"},
        {"Prüfung.pdf", PlainNames::Latin1, "attachment; filename=\"Pr\xfc" "fung.pdf\""},
        {"Zertifikat €.pdf", PlainNames::Latin1, "attachment; filename*=utf-8''Zertifikat%20%E2%82%AC.pdf"},
        {"q\".pdf", PlainNames::Latin1, "attachment; filename*=utf-8''q%22.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storage::content_disposition("attachment", c.name, c.plain), c.header) << c.name;
}

}  // namespace
}  // namespace tavrin::test
