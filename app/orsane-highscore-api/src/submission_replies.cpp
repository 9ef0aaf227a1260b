/*
 * Maps achievement names to numeric codes and back through one constant table. Names without an
 * entry are dropped when a list is converted, so a reply with unfamiliar names still gives the
 * known ones.
 */
#include "orsane_highscore_api/submission_replies.hpp"

#include <array>

namespace orsane_highscore_api {
namespace {

// The table's size is written out: raising it without adding rows would leave entries with code 0
// and an empty name, and from_name("") would then match one.
struct AchievementName {
  std::uint32_t code;
  std::string_view name;
};

// Codes come in groups that start at multiples of ten; the gaps are no codes.
constexpr std::array<AchievementName, 60> kAchievements{{
    {1, "FirstSteps"},        {2, "GettingStarted"},    {3, "DedicatedTester"},
    {4, "BenchmarkMaster"},   {5, "BenchmarkLegend"},   {6, "EternalBenchmarker"},
    {10, "AboveAverage"},     {11, "TopQuarter"},       {12, "TopTenPercent"},
    {13, "TopFivePercent"},   {14, "EliteOnePercent"},  {15, "ThePinnacle"},
    {20, "RayTracingPro"},    {21, "ComputeKing"},      {22, "Rasterizer"},
    {23, "MemoryMaster"},     {24, "ShaderWizard"},     {25, "AllRounder"},
    {30, "EfficiencyExpert"}, {31, "GreenMachine"},     {32, "PowerSaver"},
    {33, "EcoWarrior"},       {34, "WattWatcher"},      {40, "Photographer"},
    {41, "Shutterbug"},       {42, "ProlificShooter"},  {43, "Director"},
    {44, "PicturePerfect"},   {50, "Explorer"},         {51, "Completionist"},
    {52, "FullSuite"},        {53, "DeepDive"},         {54, "SettingsTinkerer"},
    {60, "SteadyHand"},       {61, "PersonalBest"},     {62, "StreakOf3"},
    {63, "StreakOf5"},        {64, "DriverDay"},        {70, "EarlyBird"},
    {71, "NightOwl"},         {72, "WeekendWarrior"},   {73, "EarlyAdopter"},
    {74, "Anniversary"},      {75, "MarathonRunner"},   {80, "FirstOfItsKind"},
    {81, "GpuCollector"},     {82, "MultiVendor"},      {83, "LegacyHardware"},
    {84, "CuttingEdge"},      {90, "LeaderboardEntry"}, {91, "Challenger"},
    {92, "BeatAFriend"},      {93, "ComebackKid"},      {94, "Sharer"},
    {95, "VersionVeteran"},   {100, "LuckyNumbers"},    {101, "PerfectlyBalanced"},
    {102, "PhotoFinish"},     {103, "RoundNumber"},     {104, "NewYearBenchmarker"},
}};

}  // namespace

// The match is exact and case-sensitive: "Director" gives code 43, "director" gives nullopt.
std::optional<Achievement> Achievement::from_name(std::string_view name) {
  for (const AchievementName& entry : kAchievements) {
    if (entry.name == name) return Achievement{entry.code};
  }
  return std::nullopt;
}

// The view refers to a string literal and stays valid for the whole program. A code from a gap,
// such as 7, gives an empty view.
std::string_view Achievement::name() const {
  for (const AchievementName& entry : kAchievements) {
    if (entry.code == code) return entry.name;
  }
  return {};
}

// Order and duplicates are kept, but the result can be shorter than the input, so positions need
// not line up: {"FirstSteps", "Nope", "Director"} gives codes 1 and 43.
std::vector<Achievement> achievements_from_names(const std::vector<std::string>& names) {
  std::vector<Achievement> known;
  for (const std::string& name : names) {
    if (auto achievement = Achievement::from_name(name)) known.push_back(*achievement);
  }
  return known;
}

}  // namespace orsane_highscore_api
