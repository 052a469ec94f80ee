#pragma once

#include "core/practice/fhir/fhir_write_back.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <vector>

// The resources of a write-back, keys in the order the practice system documents them. None of
// them names a patient, encounter or author: the context identifier alone ties them to the
// practice system's context.
namespace FhirWriteResources {

using Json = nlohmann::ordered_json;

// The "identifier" of every resource: the practice system's context.
Json contextIdentifier(const QString &kontextId);
// The text as the target's Observation or text DocumentReference.
Json textResource(const FhirWriteTargetConfig &target, const Json &identifier, const QString &timestamp,
    const QString &text);
// The PDF as a DocumentReference with the file attached inline.
Json pdfResource(const FhirPdfAttachment &pdf, const Json &identifier, const QString &timestamp);
// The resources as one transaction, each created by a POST, in the order given.
Json transaction(std::vector<Json> resources);

} // namespace FhirWriteResources
