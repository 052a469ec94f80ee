// GMime comes first: its GLib headers use names that Qt defines as macros.
#include <gmime/gmime.h>

#include "support/servers/multipart_form.h"

#include <memory>

namespace testsupport {
namespace {

// GMime objects are reference counted, so releasing one means giving up a reference, not deleting
// it. The pointers below must therefore hold references of their own; what the getters lend is
// kept as a plain pointer.
template <typename T>
struct GObjectDeleter {
    void operator()(T *object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// The initializer of a function-local static runs once, at the first call, so each parse can call
// this without initializing GMime again.
void initGMime()
{
    static const bool initialized = [] {
        g_mime_init();
        return true;
    }();
    Q_UNUSED(initialized);
}

// The object must be a GMimePart, which the caller checks before. Writing through the data wrapper
// undoes a transfer encoding such as base64, so the result is the decoded content.
QByteArray partContent(GMimeObject *object)
{
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
    if (!content)
        return {};
    GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, sink.get());
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
    // The byte array belongs to the stream, which is released on return, so the bytes are copied
    // out here.
    return QByteArray(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
}

// Keeps an absent parameter apart from an empty one: filename="" gives an empty string, no
// filename at all gives no value.
std::optional<QString> parameter(GMimeContentDisposition *disposition, const char *name)
{
    const char *value = g_mime_content_disposition_get_parameter(disposition, name);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

} // namespace

std::optional<QList<FormPart>> parseMultipartForm(const QByteArray &contentType, const QByteArray &body)
{
    initGMime();
    // GMime reads a MIME entity that starts with its own headers. In HTTP the content type, which
    // names the boundary, stands outside the body, so it is put in front with a blank line after
    // it.
    QByteArray message = "Content-Type: " + contentType + "\r\n\r\n" + body;
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(message.constData(), static_cast<size_t>(message.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GObjectPtr<GMimeObject> root(g_mime_parser_construct_part(parser.get(), nullptr));
    // Nothing parsed or a single part means that this is no form; the check below also turns away
    // other multipart types, such as multipart/mixed.
    if (!root || !GMIME_IS_MULTIPART(root.get()))
        return std::nullopt;
    GMimeContentType *rootType = g_mime_object_get_content_type(root.get());
    if (!g_mime_content_type_is_type(rootType, "multipart", "form-data"))
        return std::nullopt;

    GMimeMultipart *multipart = GMIME_MULTIPART(root.get());
    QList<FormPart> parts;
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        GMimeObject *object = g_mime_multipart_get_part(multipart, i);
        GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object);
        // One nested multipart or one part without a disposition rejects the whole form, so a
        // caller does not get a partial list.
        if (!GMIME_IS_PART(object) || !disposition)
            return std::nullopt;
        FormPart part;
        part.disposition = QString::fromUtf8(g_mime_content_disposition_get_disposition(disposition));
        // A part without a name is kept, with an empty name.
        part.name = parameter(disposition, "name").value_or(QString());
        part.fileName = parameter(disposition, "filename");
        // Asks for the header itself, because GMime's content type object falls back to a default
        // when the part sent none.
        part.hasContentType = g_mime_object_get_header(object, "Content-Type") != nullptr;
        part.body = partContent(object);
        parts << part;
    }
    return parts;
}

} // namespace testsupport
