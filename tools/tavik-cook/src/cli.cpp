/*
 * Turns an argument vector into one operation on a cooked store and an exit status. run_cli parses
 * the root and the command, finds the command's handler in a table and calls it; the handler
 * checks its operands, opens the store and writes its result to the output stream. Handlers print
 * no errors themselves: a failing step returns a Failure, which passes up unchanged until run_cli
 * prints it. Operands are checked before the store is opened, so a malformed call never touches
 * the database.
 */
#include "tavik_cook/cli.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "tavik_cook/cooked_store.hpp"

namespace tavik_cook {

namespace cas = tavik_content_addressable_storage;

namespace {

constexpr std::string_view kUsage =
    "usage: tavik-cook --root <dir> <command> ...\n"
    "  put <file> [--link <name>=<cid>]...   store the file as a payload, print its id\n"
    "  tree <name>=<cid>...                  store a tree of the links, print its id\n"
    "  get <cid>                             write a stored payload to standard output\n"
    "  toc-add <section> <name> <cid>        make <cid> the current version of section/name\n"
    "  toc-list                              print section, name and versions, tab-separated\n";

// What a command needs: the store and its own arguments, already split off.
struct Invocation {
  std::filesystem::path root;
  std::string command;
  std::vector<std::string> operands;
};

// The status becomes run_cli's return value; kExitUsage also makes it print the usage text after
// the message.
struct Failure {
  int status;
  std::string message;
};

template <class T>
using Result = std::expected<T, Failure>;

Failure usage(std::string message) { return Failure{kExitUsage, std::move(message)}; }
Failure failure(CookError error) { return Failure{kExitFailure, std::move(error.message)}; }

// The root must be the first two arguments, so `put f --root d` is refused. For `--root d get x`,
// `at` becomes 2, the command is `get` and the operands are {x}.
Result<Invocation> parse(std::span<const std::string> arguments) {
  Invocation invocation;
  std::size_t at = 0;
  if (arguments.size() >= 2 && arguments[0] == "--root") {
    invocation.root = arguments[1];
    at = 2;
  } else {
    return std::unexpected(usage("--root <dir> comes first"));
  }
  // With only `--root d`, `at` equals the size, 2, and arguments[at] below would read past the
  // end.
  if (at == arguments.size()) return std::unexpected(usage("no command given"));
  invocation.command = arguments[at];
  invocation.operands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at + 1), arguments.end());
  return invocation;
}

// Text that does not parse counts as a usage error, so a mistyped id exits differently from a
// valid id that the store lacks.
Result<Cid> parse_cid(std::string_view text) {
  const auto cid = Cid::parse(text);
  if (!cid) return std::unexpected(usage(fmt::format("`{}` is no content id", text)));
  return *cid;
}

// "<name>=<cid>": the name ends at the first '=' (a cid's text may end in '=').
Result<cas::Link> parse_link(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return std::unexpected(usage(fmt::format("link `{}` is not <name>=<cid>", text)));
  auto cid = parse_cid(text.substr(equals + 1));
  if (!cid) return std::unexpected(std::move(cid.error()));
  // The command line makes direct links only; multi-part links need the library.
  return cas::Link{std::string(text.substr(0, equals)), cas::Direct{*cid}};
}

Result<Bytes> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(failure(CookError{fmt::format("cannot read `{}`", path)}));
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected(failure(CookError{fmt::format("cannot read `{}`", path)}));
  return bytes;
}

// Hides CookedStore::open for the handlers. The two expected types differ in their error type, so
// value and error are moved across separately instead of returning `store` as it is.
Result<CookedStore> open(const Invocation& invocation, CookedStore::Mode mode) {
  auto store = CookedStore::open(invocation.root, mode);
  if (!store) return std::unexpected(failure(std::move(store.error())));
  return std::move(*store);
}

// Gives a store call's error the kExitFailure status. It needs a value to move out, so toc_add,
// whose store call yields void, converts its error by hand.
template <class T>
Result<T> or_failure(std::expected<T, CookError> value) {
  if (!value) return std::unexpected(failure(std::move(value.error())));
  return std::move(*value);
}

// Links are parsed first, then the file is read, and only then is the store opened in the mode
// that may create it. A bad link or a missing file therefore leaves no new database behind.
Result<void> put(const Invocation& invocation, std::ostream& out) {
  if (invocation.operands.empty()) return std::unexpected(usage("put needs a file"));
  std::vector<cas::Link> links;
  for (std::size_t i = 1; i < invocation.operands.size(); ++i) {
    // What follows the file comes in pairs. For {f, --link}, i is 1 and i + 1 equals the size, so
    // the missing value is refused here, before ++i below would index past the end.
    if (invocation.operands[i] != "--link" || i + 1 == invocation.operands.size()) {
      return std::unexpected(usage(fmt::format("unexpected `{}` after the file", invocation.operands[i])));
    }
    auto link = parse_link(invocation.operands[++i]);
    if (!link) return std::unexpected(std::move(link.error()));
    links.push_back(std::move(*link));
  }
  auto payload = read_file(invocation.operands[0]);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto store = open(invocation, CookedStore::Mode::OpenOrCreate);
  if (!store) return std::unexpected(std::move(store.error()));
  auto cid = or_failure(store->put_plain(*payload, std::move(links)));
  if (!cid) return std::unexpected(std::move(cid.error()));
  out << cid->text() << '\n';
  return {};
}

// Links keep the order of the operands. No operands at all is accepted and stores a tree without
// links.
Result<void> tree(const Invocation& invocation, std::ostream& out) {
  cas::Tree tree;
  for (const std::string& operand : invocation.operands) {
    auto link = parse_link(operand);
    if (!link) return std::unexpected(std::move(link.error()));
    tree.links.push_back(std::move(*link));
  }
  auto store = open(invocation, CookedStore::Mode::OpenOrCreate);
  if (!store) return std::unexpected(std::move(store.error()));
  auto cid = or_failure(store->put(tree));
  if (!cid) return std::unexpected(std::move(cid.error()));
  out << cid->text() << '\n';
  return {};
}

Result<void> get(const Invocation& invocation, std::ostream& out) {
  if (invocation.operands.size() != 1) return std::unexpected(usage("get needs exactly one content id"));
  auto cid = parse_cid(invocation.operands[0]);
  if (!cid) return std::unexpected(std::move(cid.error()));
  // Reading must not create anything: with a mistyped root this fails instead of leaving an empty
  // database there.
  auto store = open(invocation, CookedStore::Mode::OpenExisting);
  if (!store) return std::unexpected(std::move(store.error()));
  auto object = or_failure(store->get(*cid));
  if (!object) return std::unexpected(std::move(object.error()));
  // Only a Plain object has a payload; a tree or a commit is reported as a failure. The pointer
  // refers into `object`, which has to stay alive until the write is done.
  const auto* plain = std::get_if<cas::Plain>(&*object);
  if (plain == nullptr) return std::unexpected(failure(CookError{fmt::format("{} holds no payload", *cid)}));
  // Writes by length and adds no newline, so the output is the payload byte for byte, zero bytes
  // included.
  out.write(reinterpret_cast<const char*>(plain->data.data.data()),
            static_cast<std::streamsize>(plain->data.data.size()));
  return {};
}

Result<void> toc_add(const Invocation& invocation, std::ostream&) {
  if (invocation.operands.size() != 3) return std::unexpected(usage("toc-add needs <section> <name> <cid>"));
  // add_table_entry makes the same check, but its error would come back as kExitFailure and only
  // after the store was opened. Checking here makes a wrong key a usage error.
  if (auto checked = check_section_key(invocation.operands[0]); !checked) {
    return std::unexpected(usage(std::move(checked.error().message)));
  }
  auto cid = parse_cid(invocation.operands[2]);
  if (!cid) return std::unexpected(std::move(cid.error()));
  auto store = open(invocation, CookedStore::Mode::OpenOrCreate);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto added = store->add_table_entry(invocation.operands[0], invocation.operands[1], *cid); !added) {
    return std::unexpected(failure(std::move(added.error())));
  }
  return {};
}

Result<void> toc_list(const Invocation& invocation, std::ostream& out) {
  if (!invocation.operands.empty()) return std::unexpected(usage("toc-list takes no arguments"));
  auto store = open(invocation, CookedStore::Mode::OpenExisting);
  if (!store) return std::unexpected(std::move(store.error()));
  auto table = or_failure(store->table_of_content());
  if (!table) return std::unexpected(std::move(table.error()));
  for (const auto& [section, names] : table->contents()) {
    for (const auto& [name, versions] : names) {
      // Versions are listed oldest first, because add_table_entry appends; the last id on a line
      // is the current one. Two versions a and b print as section, name and `a b`.
      std::vector<std::string> ids;
      for (const Cid& cid : versions.history) ids.push_back(cid.text());
      out << section << '\t' << name << '\t' << fmt::format("{}", fmt::join(ids, " ")) << '\n';
    }
  }
  return {};
}

struct Command {
  std::string_view name;
  Result<void> (*run)(const Invocation&, std::ostream&);
};

constexpr Command kCommands[] = {
    {"put", put}, {"tree", tree}, {"get", get}, {"toc-add", toc_add}, {"toc-list", toc_list},
};

}  // namespace

int run_cli(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  auto invocation = parse(arguments);
  // Holds either a provisional success, replaced below by the command's own result, or the parse
  // error, in which case no command runs.
  Result<void> result = invocation ? Result<void>{} : std::unexpected(std::move(invocation.error()));
  if (invocation) {
    const Command* command = nullptr;
    for (const Command& candidate : kCommands) {
      // The names in the table are distinct, so going on after a match cannot change the choice.
      if (candidate.name == invocation->command) command = &candidate;
    }
    result = command ? command->run(*invocation, out)
                     : std::unexpected(usage(fmt::format("unknown command `{}`", invocation->command)));
  }
  // Flushed before the error text, so the two keep their order when both streams end up in the
  // same place.
  out.flush();
  if (result) return 0;
  err << "tavik-cook: " << result.error().message << '\n';
  // A failure such as an unreadable file prints its message alone; the usage text would not help
  // there.
  if (result.error().status == kExitUsage) err << kUsage;
  return result.error().status;
}

}  // namespace tavik_cook
