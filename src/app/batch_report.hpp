#pragma once

#include <string>
#include <string_view>

#include "batch/report.hpp"

namespace app {

// The batch report's words in the window's language: Portuguese headers,
// state words and reasons ("número inválido: fixo", the gateway's reply,
// "Não foi possível conectar ao gateway em …").
class PortugueseReportWords : public batch::ReportWords {
public:
    explicit PortugueseReportWords(std::string baseAddress) : baseAddress_(std::move(baseAddress)) {}
    std::string Header(batch::ReportColumn column) const override;
    std::string State(const batch::RowResult& result) const override;
    std::string Reason(const batch::RowResult& result) const override;

private:
    std::string baseAddress_;  // names the gateway in a failure's text
};

}  // namespace app
