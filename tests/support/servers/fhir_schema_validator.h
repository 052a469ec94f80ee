#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace testsupport {

// An independent check of FHIR R4 JSON: the official FHIR R4 JSON schema, applied by a validator
// that Node runs (tests/support/fhir-validator, installed by scripts/install-deps). Missing Node
// or a missing validator fails the test; it never passes unchecked.
namespace FhirSchemaValidator {

// Starts the validator ahead of the first document, so that it compiles the schema while the
// test goes on.
void start();

// One verdict per document, in order: empty when the document is a valid FHIR R4 resource, else
// the validator's errors.
QList<QString> problems(const QList<QByteArray> &documents);

} // namespace FhirSchemaValidator

} // namespace testsupport
