#pragma once
// The ASME IX performance qualification certificates: the WPQ of a welder (form QW-484A) and the
// WOPQ of a welding operator (form QW-484B), one page each.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::pdf {

// The PDF bytes. record and welder hold every column of their rows (API form).
std::string generate_asme_wpq_pdf(const nlohmann::ordered_json& wpq, const nlohmann::ordered_json& welder,
                                  const std::string& locale = "en",
                                  const std::optional<std::string>& company_logo = std::nullopt);
std::string generate_asme_wopq_pdf(const nlohmann::ordered_json& wopq, const nlohmann::ordered_json& welder,
                                   const std::string& locale = "en",
                                   const std::optional<std::string>& company_logo = std::nullopt);

// The template contexts (what the generators render).
nlohmann::ordered_json asme_wpq_context(const nlohmann::ordered_json& wpq, const nlohmann::ordered_json& welder,
                                         const std::string& locale,
                                         const std::optional<std::string>& company_logo);
nlohmann::ordered_json asme_wopq_context(const nlohmann::ordered_json& wopq, const nlohmann::ordered_json& welder,
                                          const std::string& locale,
                                          const std::optional<std::string>& company_logo);

}  // namespace tavrin::pdf
