#pragma once

#include <exception>

// Ends every step of an agent run that is no longer current. It carries no message: callers
// recognise it by its type.
class PdfChatToolCancelled final : public std::exception {
public:
    const char *what() const noexcept override { return "PdfChatToolCancelled"; }
};
