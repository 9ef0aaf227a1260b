/*
 * Converts between RFC 3339 text and a UTC instant held as whole seconds since 1970 plus
 * nanoseconds that count forward, also before 1970. Parsing moves a Scanner over the text from
 * left to right and returns the message of the first step that fails; the day is checked against
 * its month only after the whole text has been read. The offset is then subtracted and forgotten,
 * so writing ends in Z. Both directions share day-number arithmetic in which years start in March.
 */
#include "orsane_highscore_api/date_time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

namespace orsane_highscore_api {
namespace {

// These texts reach the caller as the parse error, and the record codec passes them on to its
// reader.
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kImpossible = "no possible date and time matching input";

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counting January and February to the previous year puts the leap day at the end of the year,
  // where it shifts no later month.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are lowered first to get the floor; year -1
  // belongs to era -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Days since 1 March: 1 March gives 0, 1 January gives 306 and 29 February gives 365.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
  // which therefore comes out as 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil, undoing its steps in reverse order; the two must keep the same epoch
// shift and March-based year.
Civil civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // The corrections take out the leap days before dividing by 365; without them the last days of a
  // leap cycle would fall into the following year.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month index with March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table unchecked; the parser tests that range
// before calling.
unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A cursor over the text with the scanning steps of a lenient RFC 3339 reader.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  std::string_view rest() const { return rest_; }
  void trim() {
    while (!rest_.empty() && is_space(rest_.front())) rest_.remove_prefix(1);
  }
  // 1 to `max_digits` decimal digits.
  std::expected<std::int64_t, std::string_view> number(std::size_t max_digits) {
    // No blanks are skipped here; callers that allow them trim first, and fraction() does not.
    if (rest_.empty()) return std::unexpected(kTooShort);
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < rest_.size() && i < max_digits; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') break;
      // Tested before multiplying, because signed overflow would be undefined; only a signed year
      // can have enough digits to get here.
      if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::unexpected(kOutOfRange);
      value = value * 10 + (c - '0');
    }
    if (i == 0) return std::unexpected(kInvalid);
    rest_.remove_prefix(i);
    return value;
  }
  // Year: four digits, or any number of digits after an explicit sign.
  std::expected<std::int64_t, std::string_view> year() {
    trim();
    if (!rest_.empty() && (rest_.front() == '-' || rest_.front() == '+')) {
      const bool negative = rest_.front() == '-';
      rest_.remove_prefix(1);
      auto value = number(std::numeric_limits<std::size_t>::max());
      if (!value) return value;
      // Negating cannot overflow, as number() yields at most the largest positive value.
      return negative ? -*value : *value;
    }
    // Reading stops after four digits, so "12026-01-01" leaves a "6" where the hyphen is expected
    // and fails; "+12026-01-01" passes this step.
    return number(4);
  }
  std::expected<std::int64_t, std::string_view> two_digits() {
    trim();
    return number(2);
  }
  // Unlike the other steps, an empty result means success and a value is the error message, hence
  // the separate macro below.
  std::optional<std::string_view> literal(char c) {
    trim();
    if (rest_.empty()) return kTooShort;
    if (rest_.front() != c) return kInvalid;
    rest_.remove_prefix(1);
    return std::nullopt;
  }
  // ".ddd": up to nine digits count, further digits are skipped.
  std::expected<std::uint32_t, std::string_view> fraction() {
    // A missing fraction is valid and consumes nothing, whereas a dot must be followed by a digit.
    if (rest_.empty() || rest_.front() != '.') return 0u;
    rest_.remove_prefix(1);
    const std::size_t before = rest_.size();
    auto digits = number(9);
    if (!digits) return std::unexpected(digits.error());
    std::int64_t value = *digits;
    // Scales to nanoseconds by the number of digits read: ".25" reads 25 from two digits and is
    // multiplied by ten seven times, giving 250000000.
    for (std::size_t consumed = before - rest_.size(); consumed < 9; ++consumed) value *= 10;
    while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9') rest_.remove_prefix(1);
    return static_cast<std::uint32_t>(value);
  }
  // Seconds east of UTC.
  std::expected<std::int64_t, std::string_view> offset() {
    if (rest_.size() >= 3) {
      bool utc = true;
      // Setting bit 0x20 folds ASCII capitals to lower case, so "UTC", "utc" and mixed forms all
      // match.
      for (std::size_t i = 0; i < 3; ++i) utc = utc && (rest_[i] | 0x20) == "utc"[i];
      if (utc) {
        rest_.remove_prefix(3);
        return 0;
      }
    }
    if (rest_.empty()) return std::unexpected(kTooShort);
    if (rest_.front() == 'Z' || rest_.front() == 'z') {
      rest_.remove_prefix(1);
      return 0;
    }
    bool negative = false;
    if (rest_.front() == '+') {
      rest_.remove_prefix(1);
    } else if (rest_.front() == '-') {
      negative = true;
      rest_.remove_prefix(1);
    } else if (rest_.starts_with("\u2212")) {
      negative = true;
      // U+2212, the typographic minus sign, takes three bytes in UTF-8.
      rest_.remove_prefix(3);
    } else {
      return std::unexpected(kInvalid);
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (rest_.size() < 2) return std::unexpected(kTooShort);
    if (!digit(rest_[0]) || !digit(rest_[1])) return std::unexpected(kInvalid);
    // Hours may reach 99 here; parse_rfc3339 rejects offsets of a full day or more.
    const int hours = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    while (!rest_.empty() && (rest_.front() == ':' || is_space(rest_.front()))) rest_.remove_prefix(1);
    // Minutes are required, so "+05" is too short, while "+0530", "+05:30" and "+05 30" all give
    // 19800 seconds.
    if (rest_.size() < 2) return std::unexpected(kTooShort);
    if (!digit(rest_[0]) || !digit(rest_[1])) return std::unexpected(kInvalid);
    // With both characters known to be digits, checking the tens digit is enough to keep minutes
    // at 59 or below.
    if (rest_[0] > '5') return std::unexpected(kOutOfRange);
    const int minutes = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    return negative ? -seconds : seconds;
  }

 private:
  std::string_view rest_;
};

// Both macros return from the enclosing function on failure, turning the message into the
// std::string error that parse_rfc3339 declares.
#define ORSANE_TRY_ASSIGN(target, expression)                           \
  do {                                                                  \
    auto result_ = (expression);                                        \
    if (!result_) return std::unexpected(std::string(result_.error())); \
    (target) = *result_;                                                \
  } while (false)

#define ORSANE_TRY_LITERAL(scanner, c)                                                        \
  do {                                                                                        \
    if (auto problem_ = (scanner).literal(c)) return std::unexpected(std::string(*problem_)); \
  } while (false)

}  // namespace

UtcDateTime UtcDateTime::now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Rounds down so that the nanoseconds stay within 0 to 999999999: one nanosecond before 1970
  // becomes second -1 with 999999999 nanoseconds.
  const std::int64_t seconds = nanos >= 0 ? nanos / 1'000'000'000 : (nanos - 999'999'999) / 1'000'000'000;
  return UtcDateTime{seconds, static_cast<std::uint32_t>(nanos - seconds * 1'000'000'000)};
}

// Checks nothing itself. A second of 60 simply carries over, so 23:59:60 becomes 00:00:00 of the
// next day.
UtcDateTime UtcDateTime::from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                    unsigned second, std::uint32_t nanos) {
  const std::int64_t days = days_from_civil(year, month, day);
  return UtcDateTime{days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

std::expected<UtcDateTime, std::string> UtcDateTime::parse_rfc3339(std::string_view text) {
  Scanner scanner(text);
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  ORSANE_TRY_ASSIGN(year, scanner.year());
  ORSANE_TRY_LITERAL(scanner, '-');
  ORSANE_TRY_ASSIGN(month, scanner.two_digits());
  if (month < 1 || month > 12) return std::unexpected(std::string(kOutOfRange));
  ORSANE_TRY_LITERAL(scanner, '-');
  ORSANE_TRY_ASSIGN(day, scanner.two_digits());
  if (day < 1 || day > 31) return std::unexpected(std::string(kOutOfRange));

  // The separator is examined without trimming, because a space is itself a valid separator and
  // must directly follow the day.
  const std::string_view rest = scanner.rest();
  if (rest.empty()) return std::unexpected(std::string(kTooShort));
  if (rest.front() != 'T' && rest.front() != 't' && rest.front() != ' ') {
    return std::unexpected(std::string(kInvalid));
  }
  scanner = Scanner(rest.substr(1));

  ORSANE_TRY_ASSIGN(hour, scanner.two_digits());
  if (hour > 23) return std::unexpected(std::string(kOutOfRange));
  ORSANE_TRY_LITERAL(scanner, ':');
  ORSANE_TRY_ASSIGN(minute, scanner.two_digits());
  if (minute > 59) return std::unexpected(std::string(kOutOfRange));
  ORSANE_TRY_LITERAL(scanner, ':');
  ORSANE_TRY_ASSIGN(second, scanner.two_digits());
  // 60 is a leap second; it is kept as the first instant of the next second.
  if (second > 60) return std::unexpected(std::string(kOutOfRange));
  ORSANE_TRY_ASSIGN(nanos, scanner.fraction());
  // offset() does not skip blanks itself, so this trim is what admits "12:00:00 +01:00".
  scanner.trim();
  std::int64_t offset = 0;
  ORSANE_TRY_ASSIGN(offset, scanner.offset());
  scanner.trim();
  if (!scanner.rest().empty()) return std::unexpected(std::string(kTooLong));

  // Beyond this range calendar arithmetic would overflow; no record holds such dates.
  constexpr std::int64_t kYearLimit = 262143;
  if (year < -kYearLimit || year > kYearLimit) return std::unexpected(std::string(kImpossible));
  // Refuses days that passed the plain 1 to 31 test but do not exist, such as 2023-02-29;
  // 2024-02-29 is accepted.
  if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
    return std::unexpected(std::string(kImpossible));
  }
  if (offset <= -86400 || offset >= 86400) return std::unexpected(std::string(kOutOfRange));

  UtcDateTime local =
      from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(hour),
                 static_cast<unsigned>(minute), static_cast<unsigned>(second), nanos);
  // Local time east of UTC is ahead, so the offset is subtracted: 2024-01-01T00:30:00+01:00
  // becomes 2023-12-31T23:30:00Z.
  local.seconds -= offset;
  return local;
}

std::string UtcDateTime::to_rfc3339() const {
  // Rounds down to keep the second of the day non-negative: second -1 gives day -1 and 86399,
  // written as 1969-12-31T23:59:59Z.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t second_of_day = seconds - days * 86400;
  const Civil date = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                                second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  if (nanos != 0) {
    // Picks the shortest of three, six or nine digits that loses nothing: 250000000 gives ".250",
    // 250000 gives ".000250" and 1500 gives ".000001500". Milliseconds are tested first, since
    // their multiples also pass the microsecond test.
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  out += 'Z';
  return out;
}

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

UtcDateTime Codec<UtcDateTime>::read(Reader& r) {
  const std::string text = r.read_string("an RFC 3339 formatted date and time string");
  std::expected<UtcDateTime, std::string> value = UtcDateTime::parse_rfc3339(text);
  // The dereference below relies on fail() not returning, as there is no value after an error.
  if (!value) r.fail(value.error());
  return *value;
}

}  // namespace orsane_highscore_api::record_json

#undef ORSANE_TRY_ASSIGN
#undef ORSANE_TRY_LITERAL
