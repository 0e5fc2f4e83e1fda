/*
 * Appends, labels and counts PDFs that are held in memory as byte strings. Reading goes through
 * open_pdf, which turns qpdf's failures into std::runtime_error, and a changed document comes back
 * as a new string. Setting author and subject first tries a textual shortcut that parses just
 * enough of the file to append a new information dictionary. When the file does not fit that
 * shortcut, it yields nullopt and qpdf rewrites the document instead. No state is kept between
 * calls.
 */
#include "backend/pdf_export/pdf_merge.hpp"

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tavrin::pdf {

namespace {

// The returned object reads from `bytes` on demand, so the string must stay alive and unchanged
// for as long as the object is used. `what` names the input in the error texts.
std::unique_ptr<QPDF> open_pdf(const char* what, const std::string& bytes) {
    if (bytes.empty()) throw std::runtime_error(fmt::format("{} PDF is empty", what));
    auto q = std::make_unique<QPDF>();
    // qpdf repairs slightly damaged files and would report each repair on stderr; only real
    // failures matter here, and those arrive as exceptions.
    q->setSuppressWarnings(true);
    try {
        q->processMemoryFile(what, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("{} PDF cannot be read: {}", what, e.what()));
    }
    return q;
}

}  // namespace

std::string append_pdf(const std::string& first, const std::string& second) {
    // `bytes` must outlive the QPDF objects that read from it: both are locals of this call.
    auto a = open_pdf("first", first);
    // `b` has to live until write() is done: the streams of copied pages may still take their data
    // from the source document.
    auto b = open_pdf("second", second);
    try {
        // The false given to addPage means "not first", so each page goes to the end and the pages
        // of `second` keep their order.
        QPDFPageDocumentHelper target(*a);
        // addPage copies pages of another document (with their resources) into this one.
        for (auto& page : QPDFPageDocumentHelper(*b).getAllPages()) target.addPage(page, false);
        QPDFWriter writer(*a);
        writer.setOutputMemory();
        writer.setStaticID(false);
        writer.write();
        auto buf = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("appending PDF pages failed: {}", e.what()));
    }
}

namespace {

// A PDF text string: UTF-16BE with byte-order mark, written in hexadecimal.
std::string pdf_text_string(const std::string& utf8) {
    // Hexadecimal needs no escaping of parentheses or backslashes: "é" becomes <FEFF00E9>.
    std::string out = "<FEFF";
    auto unit = [&](unsigned u) { out += fmt::format("{:04X}", u); };
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The replacement character stays for a stray byte and for a sequence cut off by the end
        // of the text.
        unsigned cp = 0xFFFD;
        // The lead byte's top bits give the sequence length: 110 means 2 bytes, 1110 means 3,
        // 11110 means 4.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n == 1 && c < 0x80) {
            cp = c;
        } else if (n > 1 && i + n <= utf8.size()) {
            // The mask keeps the lead byte's payload and each further byte adds six bits. The euro
            // sign E2 82 AC gives 2, then 0x82, then 0x20AC.
            cp = c & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += n;
        // Code points beyond 16 bits need a surrogate pair: U+1F600 leaves 0xF600, which is
        // written as D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out + ">";
}

// Reads the digits after optional blanks; a sign is not accepted, so nullopt means that no digit
// follows. For a reference such as " 12 0 R" the result is 12, the object number.
std::optional<long> int_after(const std::string& text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
    std::size_t end = pos;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == pos) return std::nullopt;
    return std::stol(text.substr(pos, end - pos));
}

// The end of the dictionary that starts at `pos` ("<<"), strings and nested dictionaries
// skipped; npos when it does not close.
std::size_t dict_end(const std::string& text, std::size_t pos) {
    int depth = 0;
    for (std::size_t i = pos; i + 1 < text.size(); ++i) {
        // Double brackets are tested before the single '<' of a hexadecimal string, and the extra
        // ++i uses up their second character. In "<< /A << >> >>" the depth runs 1, 2, 1, 0, and
        // the result is the index just past the last bracket.
        if (text.compare(i, 2, "<<") == 0) { ++depth; ++i; continue; }
        if (text.compare(i, 2, ">>") == 0) { if (--depth == 0) return i + 2; ++i; continue; }
        // Continuing from the string's own '>' matters when the dictionary closes right behind it:
        // in "<AB>>>" the last two characters are the dictionary's end.
        if (text[i] == '<') { std::size_t e = text.find('>', i); if (e == std::string::npos) return e; i = e; continue; }
        if (text[i] == '(') {  // a literal string: balanced parentheses, backslash escapes
            int parens = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '\\') { ++i; continue; }
                if (text[i] == '(') ++parens;
                if (text[i] == ')' && --parens == 0) break;
            }
            if (i >= text.size()) return std::string::npos;
        }
    }
    return std::string::npos;
}

// Author and Subject by an incremental update: a new revision of the information dictionary
// appended after the file, the file itself untouched. Only for files with a classic cross-
// reference table whose information dictionary has neither key yet (what the browser writes);
// nothing otherwise.
std::optional<std::string> append_info_revision(const std::string& pdf, const std::string& author,
                                                const std::string& subject) {
    // The last startxref is the one that counts in a PDF; 9 is the length of the word.
    const std::size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos) return std::nullopt;
    auto xref = int_after(pdf, sx + 9);
    // A file with a cross-reference stream has an object header at this offset instead of "xref"
    // and is left to qpdf.
    if (!xref || *xref < 0 || static_cast<std::size_t>(*xref) + 4 > pdf.size() ||
        pdf.compare(static_cast<std::size_t>(*xref), 4, "xref") != 0)
        return std::nullopt;
    const std::size_t tpos = pdf.find("trailer", static_cast<std::size_t>(*xref));
    if (tpos == std::string::npos) return std::nullopt;
    const std::size_t tdict = pdf.find("<<", tpos);
    const std::size_t tend = tdict == std::string::npos ? tdict : dict_end(pdf, tdict);
    if (tend == std::string::npos) return std::nullopt;
    const std::string trailer = pdf.substr(tdict, tend - tdict);
    // /Prev means that objects may be listed in an older table which is not searched here; with
    // /Encrypt the new strings would have to be encrypted too.
    if (trailer.find("/Prev") != std::string::npos || trailer.find("/Encrypt") != std::string::npos) return std::nullopt;
    auto key_int = [&](const char* key) -> std::optional<long> {
        std::size_t k = trailer.find(key);
        return k == std::string::npos ? std::nullopt : int_after(trailer, k + std::strlen(key));
    };
    auto info_nr = key_int("/Info"), root_nr = key_int("/Root"), size = key_int("/Size");
    if (!info_nr || !root_nr || !size) return std::nullopt;
    // The information object's offset from the table's first subsection (the browser writes one).
    std::size_t line = pdf.find('\n', static_cast<std::size_t>(*xref)) + 1;
    auto first = int_after(pdf, line);
    if (!first || *info_nr < *first) return std::nullopt;
    // Table entries are 20 bytes long, so the position can be calculated: with a first object
    // number of 0 and information object 3, the entry starts 60 bytes after the line that heads
    // the subsection.
    const std::size_t entry = pdf.find('\n', line) + 1 + static_cast<std::size_t>(*info_nr - *first) * 20;
    auto offset = int_after(pdf, entry);
    if (!offset || static_cast<std::size_t>(*offset) >= pdf.size()) return std::nullopt;
    // Confirms the calculated entry: unless the offset leads to the header of this very object,
    // the shortcut is given up.
    const std::string head = fmt::format("{} 0 obj", *info_nr);
    if (pdf.compare(static_cast<std::size_t>(*offset), head.size(), head) != 0) return std::nullopt;
    const std::size_t d = pdf.find("<<", static_cast<std::size_t>(*offset));
    const std::size_t de = d == std::string::npos ? d : dict_end(pdf, d);
    if (de == std::string::npos) return std::nullopt;
    std::string dict = pdf.substr(d, de - d);
    // Adding a key that is already there would leave it in the dictionary twice.
    if (dict.find("/Author") != std::string::npos || dict.find("/Subject") != std::string::npos) return std::nullopt;
    // Removes the closing ">>" so that keys can be added; it is put back below.
    dict.erase(dict.size() - 2);
    if (!author.empty()) dict += " /Author " + pdf_text_string(author);
    if (!subject.empty()) dict += " /Subject " + pdf_text_string(subject);
    dict += " >>";
    std::string out = pdf;
    if (out.back() != '\n') out += '\n';
    // Taken after the newline is added, because this offset goes into the new table and must point
    // at the object's first digit.
    const std::size_t obj_at = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", *info_nr, dict);
    const std::size_t new_xref = out.size();
    std::string id;
    if (std::size_t i = trailer.find("/ID"); i != std::string::npos) {
        std::size_t e = trailer.find(']', i);
        if (e != std::string::npos) id = " " + trailer.substr(i, e - i + 1);
    }
    // The new table lists one object, under its old number, so /Size stays the same; the others
    // are found through /Prev in the old table. The offset is padded to ten digits, which with the
    // trailing space and newline makes the 20 bytes an entry must have.
    out += fmt::format("xref\n{} 1\n{:010d} 00000 n \ntrailer\n<< /Size {} /Root {} 0 R /Info {} 0 R /Prev {}{} >>\nstartxref\n{}\n%%EOF\n",
                       *info_nr, obj_at, *size, *root_nr, *info_nr, *xref, id, new_xref);
    return out;
}

}  // namespace

std::string set_pdf_author_subject(const std::string& pdf, const std::string& author,
                                   const std::string& subject) {
    if (author.empty() && subject.empty()) return pdf;
    // An empty result only means that the file does not suit the shortcut, so it is no error.
    if (auto fast = append_info_revision(pdf, author, subject)) return *fast;
    auto q = open_pdf("input", pdf);
    try {
        QPDFObjectHandle trailer = q->getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        // The trailer has to refer to the information dictionary indirectly, hence a new indirect
        // object when there is none.
        if (!info.isDictionary()) {
            info = q->makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        if (!author.empty()) info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(author));
        if (!subject.empty()) info.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString(subject));
        QPDFWriter writer(*q);
        writer.setOutputMemory();
        // Streams pass through as they are: decoding and compressing them again is most of the cost.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.setStaticID(false);
        writer.write();
        auto buf = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("setting the PDF's document information failed: {}", e.what()));
    }
}

// Counts the pages found by walking the page tree. That walk can fail on a file that opened
// without error, so it has its own error handling.
int pdf_page_count(const std::string& pdf) {
    auto q = open_pdf("input", pdf);
    try {
        return static_cast<int>(QPDFPageDocumentHelper(*q).getAllPages().size());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("input PDF cannot be read: {}", e.what()));
    }
}

}  // namespace tavrin::pdf
