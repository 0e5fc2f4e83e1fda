#include "backend/pdf_export/pdf_merge.hpp"

#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tavrin::pdf {

namespace {

std::unique_ptr<QPDF> open_pdf(const char* what, const std::string& bytes) {
    if (bytes.empty()) throw std::runtime_error(fmt::format("{} PDF is empty", what));
    auto q = std::make_unique<QPDF>();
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
    auto b = open_pdf("second", second);
    try {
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

std::string set_pdf_author_subject(const std::string& pdf, const std::string& author,
                                   const std::string& subject) {
    auto q = open_pdf("input", pdf);
    try {
        QPDFObjectHandle trailer = q->getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            info = q->makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        if (!author.empty()) info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(author));
        if (!subject.empty()) info.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString(subject));
        QPDFWriter writer(*q);
        writer.setOutputMemory();
        writer.setStaticID(false);
        writer.write();
        auto buf = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("setting the PDF's document information failed: {}", e.what()));
    }
}

int pdf_page_count(const std::string& pdf) {
    auto q = open_pdf("input", pdf);
    try {
        return static_cast<int>(QPDFPageDocumentHelper(*q).getAllPages().size());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("input PDF cannot be read: {}", e.what()));
    }
}

}  // namespace tavrin::pdf
