/*
 * Converts conversation messages, their attachments and dictation traces to JSON, and reads the
 * first two back. Writing leaves absent optional values out, and reading tolerates missing keys
 * and skips attachments that are not objects. Messages may arrive with a single attachment or a
 * list; display, writing and comparison all go through attachments(), so both forms behave alike.
 */
#include "core/settings/reasoning_models.h"

using JsonText::Json;
using JsonText::utf8;

namespace {

void putOptional(Json &object, const char *key, const std::optional<QString> &value)
{
    // An absent value leaves the key out altogether, so no null reaches the stored text.
    if (value)
        object[key] = utf8(*value);
}

} // namespace

Json ReasoningAttachment::toJson() const
{
    Json object = Json::object();
    putOptional(object, "id", id);
    object["title"] = utf8(title);
    putOptional(object, "mimeType", mimeType);
    putOptional(object, "sourcePath", sourcePath);
    // Written only when true; fromJson reads a missing key as false, so the value survives the
    // round trip.
    if (generated)
        object["generated"] = true;
    return object;
}

ReasoningAttachment ReasoningAttachment::fromJson(const Json &object)
{
    ReasoningAttachment attachment;
    attachment.id = JsonText::optionalText(object, "id");
    attachment.title = JsonText::text(object, "title");
    attachment.mimeType = JsonText::optionalText(object, "mimeType");
    attachment.sourcePath = JsonText::optionalText(object, "sourcePath");
    const auto generated = object.find("generated");
    // The type is tested before get<bool>(), which throws for a text or a number; such a value
    // counts as false.
    attachment.generated = generated != object.end() && generated->is_boolean() && generated->get<bool>();
    return attachment;
}

ReasoningMessage::ReasoningMessage(QString role, QString content, std::optional<QString> timestamp,
    std::optional<QString> displayContent, QList<ReasoningAttachment> attachments)
    : m_role(std::move(role))
    , m_content(std::move(content))
    , m_timestamp(std::move(timestamp))
    , m_displayContent(std::move(displayContent))
    , m_attachments(std::move(attachments))
{
}

QList<ReasoningAttachment> ReasoningMessage::attachments() const
{
    if (!m_attachments.isEmpty())
        return m_attachments;
    if (m_attachment)
        return {*m_attachment};
    return {};
}

QString ReasoningMessage::renderableText() const
{
    // A display text that is present but empty still wins, so such a message shows nothing.
    if (m_displayContent)
        return *m_displayContent;
    if (!attachments().isEmpty())
        return {};
    return m_content;
}

Json ReasoningMessage::toJson() const
{
    Json object = Json::object();
    object["role"] = utf8(m_role);
    object["content"] = utf8(m_content);
    putOptional(object, "timestamp", m_timestamp);
    putOptional(object, "displayContent", m_displayContent);
    const QList<ReasoningAttachment> all = attachments();
    if (!all.isEmpty()) {
        Json list = Json::array();
        for (const ReasoningAttachment &attachment : all)
            list.push_back(attachment.toJson());
        object["attachments"] = std::move(list);
    }
    return object;
}

ReasoningMessage ReasoningMessage::fromJson(const Json &object)
{
    ReasoningMessage message;
    // Anything but an object gives the default message: role "user" and empty content.
    if (!object.is_object())
        return message;
    message.m_role = JsonText::optionalText(object, "role").value_or(QStringLiteral("user"));
    message.m_content = JsonText::text(object, "content");
    message.m_timestamp = JsonText::optionalText(object, "timestamp");
    message.m_displayContent = JsonText::optionalText(object, "displayContent");
    // Both forms are read without choosing here. With a single A and a list [B], attachments()
    // later gives only B; with an empty list it gives A.
    const auto single = object.find("attachment");
    if (single != object.end() && single->is_object())
        message.m_attachment = ReasoningAttachment::fromJson(*single);
    const auto list = object.find("attachments");
    if (list != object.end() && list->is_array()) {
        for (const Json &element : *list) {
            // Other elements are dropped one by one, so [{...}, 5] still yields one attachment.
            if (element.is_object())
                message.m_attachments.append(ReasoningAttachment::fromJson(element));
        }
    }
    return message;
}

bool operator==(const ReasoningMessage &a, const ReasoningMessage &b)
{
    return a.m_role == b.m_role && a.m_content == b.m_content && a.m_timestamp == b.m_timestamp
        && a.m_displayContent == b.m_displayContent && a.attachments() == b.attachments();
}

Json AiAgentTraceEntry::toJson() const
{
    return Json {
        {"instruction", utf8(instruction)},
        {"result", utf8(result)},
        {"source", utf8(source)},
        {"timestamp", utf8(timestamp)},
    };
}
