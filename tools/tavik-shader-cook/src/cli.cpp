/*
 * Turns an argument list into one of two build steps, cook or store, and returns an exit code for
 * it. A command passes through the option parser first, then its handler checks the options it
 * requires before it touches a file. The two steps meet in the index file: cook writes one
 * pipeline path per line, and store reads such files back as its operands. Messages go to the
 * stream the caller hands in, and a cook or store that succeeds writes nothing there.
 */
#include "tavik_shader_cook/cli.hpp"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

#include "tavik_shader_cook/shader_cook.hpp"

namespace tavik_shader_cook {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage:\n"
    "  tavik-shader-cook cook --manifest <tavik.yaml> --work <dir> --index <file> [--depfile <file>] [--include "
    "<dir>]...\n"
    "  tavik-shader-cook store --root <dir> --stamp <file> <index>...\n";

// Options that take one value; repeatable ones collect every value. Anything
// else is an operand.
struct Arguments {
  // Keyed by the option name without its leading dashes; the values keep their command-line order.
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::vector<std::string> operands;

  // An option given twice counts as absent here, so a repeated required option ends in the usage
  // text instead of one value silently winning.
  std::optional<std::string> single(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end() || found->second.size() != 1) return std::nullopt;
    return found->second.front();
  }
};

// Knows no option names: `--index a.txt b` becomes options["index"] = {"a.txt"} and the operand
// "b". Only an option without a following value makes it fail.
std::optional<Arguments> parse(std::span<const std::string> arguments) {
  Arguments parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].starts_with("--")) {
      if (i + 1 == arguments.size()) return std::nullopt;
      // The next argument is the value whatever it looks like, even when it starts with dashes
      // itself.
      parsed.options[arguments[i].substr(2)].push_back(arguments[i + 1]);
      ++i;
    } else {
      parsed.operands.push_back(arguments[i]);
    }
  }
  return parsed;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Makefile syntax escapes blanks in paths.
std::string make_escaped(const fs::path& path) {
  std::string text;
  for (const char c : path.string()) {
    if (c == ' ') text += '\\';
    text += c;
  }
  return text;
}

int cook(const Arguments& arguments, std::ostream& err) {
  const auto manifest_path = arguments.single("manifest");
  const auto work = arguments.single("work");
  const auto index = arguments.single("index");
  if (!manifest_path || !work || !index || !arguments.operands.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  auto manifest = load_manifest(*manifest_path);
  if (!manifest) {
    err << manifest.error().message << "\n";
    return kExitFailure;
  }
  CompileOptions options{.include_directories = {}, .work_directory = *work};
  // The order is kept, because it becomes the order of the -I flags and so decides which directory
  // is searched first.
  if (const auto includes = arguments.options.find("include"); includes != arguments.options.end()) {
    options.include_directories.assign(includes->second.begin(), includes->second.end());
  }
  auto cooked = cook_library(*manifest, options);
  if (!cooked) {
    err << cooked.error().message << "\n";
    return kExitFailure;
  }
  // Pipelines that were skipped as unchanged are listed too, so the index always names the
  // manifest's full set.
  std::string listing;
  for (const fs::path& file : cooked->pipeline_files) listing += file.string() + "\n";
  if (!write_file(*index, listing)) {
    err << fmt::format("cannot write `{}`\n", *index);
    return kExitFailure;
  }
  if (const auto depfile = arguments.single("depfile")) {
    // The index is the rule's target, so the build runs the cook again when a manifest, source or
    // include changes. Two dependencies give `out.index: \`, then `  a.glsl \`, then `  b.glsl`.
    std::string rule = make_escaped(*index) + ":";
    for (const fs::path& dep : cooked->dependencies) rule += " \\\n  " + make_escaped(dep);
    if (!write_file(*depfile, rule + "\n")) {
      err << fmt::format("cannot write `{}`\n", *depfile);
      return kExitFailure;
    }
  }
  // The build shows the step; a cook that succeeded has nothing to add.
  return 0;
}

int store(const Arguments& arguments, std::ostream& err) {
  const auto root = arguments.single("root");
  const auto stamp = arguments.single("stamp");
  if (!root || !stamp) {
    err << kUsage;
    return kExitUsage;
  }
  // The paths of all index files are joined in operand order. With no operands the list stays
  // empty and a database without pipelines is stored.
  std::vector<fs::path> pipeline_files;
  for (const std::string& index : arguments.operands) {
    std::ifstream in(index);
    if (!in) {
      err << fmt::format("cannot read `{}`\n", index);
      return kExitFailure;
    }
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) pipeline_files.emplace_back(line);
    }
  }
  auto cid = store_database(*root, pipeline_files);
  if (!cid) {
    err << cid.error().message << "\n";
    return kExitFailure;
  }
  // The database's id goes to the stamp only.
  if (!write_file(*stamp, cid->text() + "\n")) {
    err << fmt::format("cannot write `{}`\n", *stamp);
    return kExitFailure;
  }
  return 0;
}

}  // namespace

// Expects the arguments without the program name, so element 0 is the command and the rest goes to
// the parser.
int run_cli(std::span<const std::string> arguments, std::ostream& err) {
  if (arguments.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const auto parsed = parse(arguments.subspan(1));
  if (!parsed) {
    err << kUsage;
    return kExitUsage;
  }
  if (arguments[0] == "cook") return cook(*parsed, err);
  if (arguments[0] == "store") return store(*parsed, err);
  err << kUsage;
  return kExitUsage;
}

}  // namespace tavik_shader_cook
