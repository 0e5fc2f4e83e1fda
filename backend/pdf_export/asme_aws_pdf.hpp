#pragma once
// ASME IX WPS (form QW-482) and PQR (QW-483), AWS D1.1 WPS and PQR PDFs.
//
// The print_* functions are the whole work of the PDF endpoints once the router has the record:
// they take the record's full read representation (column name -> value, JSON columns as JSON)
// and return the PDF with its file name ("ASME_WPS_<nr>.pdf", "ASME_PQR_", "AWS_WPS_", "AWS_PQR_").
// Failures:
//   PdfModuleError      -> 500, detail "PDF module could not be loaded: " + cause()
//   PdfGenerationError  -> 500, detail what() ("PDF generation failed: ...")
// Sketches are drawn only when the record has a non-empty joint_design_config; a sketch that
// fails is logged ("SVG generation failed for ASME WPS 7: ...") and left out, the PDF still prints.
//
// Members of the JSON columns that the templates print (other members are ignored; every member
// is optional, values are texts, numbers or booleans as the forms store them):
//   joints              design, type, single_double, root_spacing, root_face, groove_angle, radius,
//                       backing, backing_material, back_gouging, back_gouging_method, other
//   base_metals_data    spec_1, type_grade_1, p_no_1, group_no_1, spec_2, type_grade_2, p_no_2,
//                       group_no_2, thickness_groove, thickness_fillet, diameter, thickness,
//                       max_pass_thickness, other
//   welding_processes   [{process, type, filler_metals{sfa, aws_class, f_no, a_no, size,
//                       product_form, supplemental, deposited_thickness_groove,
//                       deposited_thickness_fillet, electrode_flux_class, flux_type,
//                       flux_trade_name, consumable_insert, other},
//                       positions{groove, fillet, progression, other},
//                       gas{shielding_gas, shielding_mixture, shielding_flow, trailing_gas,
//                       trailing_mixture, trailing_flow, backing_gas, backing_mixture, backing_flow,
//                       gas_cup_size, flux, other},
//                       electrical{current, polarity, amps, volts, wire_feed_speed, pulsing,
//                       heat_input, tungsten, transfer_mode, other},
//                       technique{string_weave, orifice_cup_size, cleaning, back_gouging,
//                       oscillation, ctwd, passes, electrodes, electrode_spacing, peening,
//                       travel_speed, other}}]
//   preheat             preheat_temp, interpass_temp, interpass_temp_max, maintenance, other
//   pwht                temperature, time, heating_rate, cooling_rate, other
//   welding_parameters  [{pass, process, filler_class, diameter, current_polarity, amps,
//                       wire_feed_speed, energy_power, volts, travel_speed, heat_input, other}]
//   tensile_tests       [{specimen_no, width, thickness, area, ultimate_load, ultimate_stress,
//                       failure_type}]
//   guided_bend_tests   [{type_figure, result}]
//   toughness_tests     [{specimen_no, notch_location, specimen_size, test_temp, impact_values,
//                       shear_pct, lateral_expansion, drop_weight_break}]
//   fillet_weld_test    {satisfactory, penetration, macro_results}
//   other_tests         {type_of_test, deposit_analysis, other, welder_name, clock_no, stamp_no,
//                       tests_conducted_by, laboratory_test_no}
//   tests (AWS PQR)     [{type, specimen_no, result, remarks}]
//   toughness_sections  [{title, test_temp, specimen_size, rows[{specimen_no, notch_location,
//                       energy, shear_pct, lateral_expansion}], average}]
//   certification       {welder_name, clock_no, stamp_no, tests_conducted_by,
//                       laboratory_test_no, per, signed_by, title, date}
#include <optional>
#include <string>

#include "backend/pdf_export/sketch_embedding.hpp"  // SketchPair
#include "backend/pdf_export/wps_pdf.hpp"           // Json, CompanyPdfSettings, PdfDocument

namespace tavrin::pdf {

PdfDocument print_asme_wps_pdf(const Json& record, const std::string& locale,
                               const CompanyPdfSettings& company);
PdfDocument print_asme_pqr_pdf(const Json& record, const std::string& locale,
                               const CompanyPdfSettings& company);
PdfDocument print_aws_wps_pdf(const Json& record, const std::string& locale,
                              const CompanyPdfSettings& company);
PdfDocument print_aws_pqr_pdf(const Json& record, const std::string& locale,
                              const CompanyPdfSettings& company);

// The detail of the 500 answer when the PDF module cannot be set up for these families.
std::string procedure_module_error_detail(const PdfModuleError& e);

// ---- generators ---------------------------------------------------------------------------

std::string generate_asme_wps_pdf(const Json& record, const std::string& locale = "de",
                                  const std::optional<std::string>& company_logo = std::nullopt,
                                  const std::optional<std::string>& joint_svg = std::nullopt,
                                  const std::optional<std::string>& sequence_svg = std::nullopt,
                                  const std::string& length_unit = "mm",
                                  const std::string& temp_unit = "\u00b0C");
std::string generate_aws_wps_pdf(const Json& record, const std::string& locale = "de",
                                 const std::optional<std::string>& company_logo = std::nullopt,
                                 const std::optional<std::string>& joint_svg = std::nullopt,
                                 const std::optional<std::string>& sequence_svg = std::nullopt,
                                 const std::string& length_unit = "mm",
                                 const std::string& temp_unit = "\u00b0C");
std::string generate_asme_pqr_pdf(const Json& record, const std::string& locale = "de",
                                  const std::optional<std::string>& company_logo = std::nullopt,
                                  const std::optional<std::string>& joint_svg = std::nullopt,
                                  const std::optional<std::string>& sequence_svg = std::nullopt,
                                  const std::string& length_unit = "mm",
                                  const std::string& temp_unit = "\u00b0C");
std::string generate_aws_pqr_pdf(const Json& record, const std::string& locale = "de",
                                 const std::optional<std::string>& company_logo = std::nullopt,
                                 const std::optional<std::string>& joint_svg = std::nullopt,
                                 const std::optional<std::string>& sequence_svg = std::nullopt,
                                 const std::string& length_unit = "mm",
                                 const std::string& temp_unit = "\u00b0C");

// The four families, for the context builder and the print functions.
enum class ProcedureKind { AsmeWps, AsmePqr, AwsWps, AwsPqr };

// The template context of a family (what generate_* renders).
Json procedure_pdf_context(ProcedureKind kind, const Json& record, const std::string& locale,
                            const std::optional<std::string>& company_logo,
                            const std::optional<std::string>& joint_svg,
                            const std::optional<std::string>& sequence_svg,
                            const std::string& length_unit, const std::string& temp_unit);

// Joint and sequence drawings of an ASME or AWS record: nothing without a joint configuration;
// a failing step is logged under `kind_label` and id, and the drawings made so far are kept.
SketchPair procedure_sketches(const Json& record, const std::string& kind_label);

}  // namespace tavrin::pdf
