#pragma once

#include "core/practice/fhir/fhir_transport.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>

// The strict reading of the practice system's answer to a write. Texts beginning
// "Übertragungsstatus unklar" mean the resources may or may not have been stored; "t2med hat die
// Übertragung abgelehnt: " and the texts of an error answer mean the practice system refused them.
namespace FhirWriteAnswer {

// Nothing for none or for an object that is no OperationOutcome; raises when the OperationOutcome
// reports an error or fatal issue or is malformed.
void checkOutcome(const std::optional<QJsonObject> &json);

// Raises unless the answer confirms every resource sent; the types in the order they were sent,
// more than one meaning a transaction.
void check(const FhirJsonResponse &response, const QStringList &sentTypes);

} // namespace FhirWriteAnswer
