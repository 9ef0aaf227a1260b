#include <array>

#include "orsane_ui/about_documents.hpp"

namespace orsane_ui::about_screen_group {

namespace {
#include "about_licences.inc"

constexpr std::string_view kLicencesTitle = "Third Party Licenses";
constexpr std::string_view kLicencesIntroduction = "This page lists the licenses of the projects used in Orsane.";
constexpr std::string_view kLicencesOverviewHeading = "Overview of licenses";
constexpr std::string_view kLicencesUsedByHeading = "Used by";
}  // namespace

std::span<const LicenceSection> licence_sections() { return kLicenceSections; }

std::span<const TextRow> licence_overview() { return kLicenceOverview; }

DocumentTrace licenses_page(DocumentSizes sizes) {
  DocumentFlow flow(sizes);
  flow.heading(1, kLicencesTitle);
  flow.paragraph(kLicencesIntroduction);
  flow.heading(2, kLicencesOverviewHeading);
  flow.list(kLicenceOverview);
  for (const LicenceSection& section : kLicenceSections) {
    flow.heading(1, section.name);
    flow.heading(3, kLicencesUsedByHeading);
    flow.list(section.used_by);
  }
  return flow.trace();
}

}  // namespace orsane_ui::about_screen_group
