/*
 * Prepares a fixed block of state while the process is healthy, and on a fatal signal writes a
 * minidump from that block alone. install_handler fills HandlerState, publishes it through g_state
 * and only then registers the handler, which reads it without checking for null. In the handler,
 * g_writing_thread picks one thread to write; create_dump_file opens the target and write_dump
 * sends each part through Output. Offsets become known only by writing, so a part is written
 * before whatever refers to it, and the header and directory go in last. Finally the previous
 * handlers are restored and the signal is sent again.
 */
#include "tavik_minidump/minidump.hpp"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "format.hpp"

namespace tavik_minidump {
namespace {

// The position of a signal here is also its index in HandlerState::previous, for saving and for
// restoring.
constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Stack kept per dump, from the stack pointer up (plus the red zone below it).
constexpr std::size_t kStackBytes = 64 * 1024;
// The x86-64 System V ABI lets a function use 128 bytes below the stack pointer without moving it,
// so live data may sit there.
constexpr std::size_t kRedZone = 128;
constexpr std::size_t kMapsBytes = 1024 * 1024;  // /proc/self/maps beyond this is left out
constexpr std::size_t kMaxModules = 4096;
// Has to hold the handler's whole call chain, including a path buffer of over 4 KiB and the
// register records. The large tables live in HandlerState instead.
constexpr std::size_t kAlternateStackBytes = 256 * 1024;

// One loaded image. collect_modules fills the addresses, path and build id; write_dump sets
// name_rva and cv_record in its first pass over the modules and uses them in its second.
struct ModuleEntry {
  std::uint64_t base;
  std::uint64_t end;
  std::uint64_t readable_end;  // end of the first mapping: where the ELF headers may be read
  const char* path;            // into the maps text, not NUL-terminated
  std::size_t path_size;
  std::uint8_t build_id[16];
  bool has_build_id;
  std::uint32_t name_rva;
  format::LocationDescriptor cv_record;
};

struct StackRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Everything the handler uses, made by `install_handler` in one mapping.
struct HandlerState {
  // Used with directory_size and not as a C string.
  char directory[4096];
  std::size_t directory_size;
  format::SystemInfo system_info;
  char csd_version[512];
  std::size_t csd_version_size;
  struct sigaction previous[kFatalSignals.size()];
  // The module paths point into this text, so it must not be read again or changed until the dump
  // is finished.
  char maps[kMapsBytes];
  ModuleEntry modules[kMaxModules];
};

// Set once, before the first handler is registered, and kept for the life of the process because a
// signal may come at any time.
HandlerState* g_state = nullptr;
std::atomic<bool> g_installed{false};
// Zero until a thread claims the dump. It is not reset afterwards, so a process makes at most one
// attempt.
std::atomic<pid_t> g_writing_thread{0};

// ---- Output: sequential writes that track the file offset ----

class Output {
 public:
  // Does not own the descriptor. Positions count from 0, so the file must stand at its start for
  // them to be true file offsets.
  explicit Output(int fd) : fd_(fd) {}

  std::uint32_t position() const { return position_; }
  bool failed() const { return failed_; }

  // Writes `size` bytes from `data` and returns the offset they start at.
  // Memory that cannot be read (write gives EFAULT) comes out as zeros, so
  // the offsets already handed out stay true.
  std::uint32_t append(const void* data, std::size_t size) {
    const std::uint32_t at = position_;
    const auto* bytes = static_cast<const char*>(data);
    // A write may take only part of the data, so the loop goes on with the remainder until it is
    // all written or an error ends it.
    while (size > 0 && !failed_) {
      // The raw system call, not write(): sanitizer runtimes check the bytes
      // a write() reads, and a crashed thread's stack holds poisoned ranges.
      const ssize_t written = ::syscall(SYS_write, fd_, bytes, size);
      if (written > 0) {
        bytes += written;
        size -= static_cast<std::size_t>(written);
        position_ += static_cast<std::uint32_t>(written);
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else if (written < 0 && errno == EFAULT) {
        // Only the part not yet written is replaced. append_zeros calls back into append, but with
        // a readable constant, so the recursion does not meet this case again.
        append_zeros(size);
        size = 0;
      } else {
        // The failure sticks: later appends write nothing and return the unchanged position, so
        // callers need to look at failed() only once, at the end.
        failed_ = true;
      }
    }
    return at;
  }

  void align(std::size_t alignment) {
    // At position 13 with alignment 8 the padding is (8 - 5) % 8 = 3. The outer remainder turns a
    // full 8 into 0 when the position is already aligned.
    const std::size_t padding = (alignment - position_ % alignment) % alignment;
    append_zeros(padding);
  }

  // A MINIDUMP_STRING: byte length (without the terminator), then UTF-16 with
  // a terminating zero unit. Invalid UTF-8 becomes U+FFFD.
  std::uint32_t append_string(const char* text, std::size_t size) {
    align(4);
    // The length stands before the text, so the string is decoded twice: once to count the units
    // and once to write them.
    const std::uint32_t units = utf16_length(text, size);
    // Two letters give a length of 4, although 6 bytes follow with the terminator.
    const std::uint32_t length = units * 2;
    const std::uint32_t at = append(&length, sizeof length);
    char16_t buffer[128];
    std::size_t used = 0;
    for_each_code_unit(text, size, [&](char16_t unit) {
      buffer[used++] = unit;
      // Flushing as soon as the buffer is full leaves room for the terminating unit after the
      // loop, whatever the text's length.
      if (used == std::size(buffer)) {
        append(buffer, sizeof buffer);
        used = 0;
      }
    });
    buffer[used++] = 0;
    append(buffer, used * sizeof(char16_t));
    return at;
  }

 private:
  void append_zeros(std::size_t size) {
    static constexpr char kZeros[256] = {};
    while (size > 0 && !failed_) {
      const std::size_t chunk = std::min(size, sizeof kZeros);
      append(kZeros, chunk);
      size -= chunk;
    }
  }

  // Both passes of append_string go through this one decoder, so the counted length agrees with
  // the units written.
  template <typename Emit>
  static void for_each_code_unit(const char* text, std::size_t size, Emit&& emit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size) {
      std::uint32_t code_point = 0xfffd;
      std::size_t length = 1;
      const unsigned char lead = bytes[i];
      if (lead < 0x80) {
        code_point = lead;
      } else {
        const std::size_t expected = lead >= 0xf0 && lead <= 0xf4  ? 4
                                     : lead >= 0xe0                ? 3
                                     : lead >= 0xc2 && lead < 0xe0 ? 2
                                                                   : 0;
        if (expected != 0 && i + expected <= size) {
          // The shift keeps the lead byte's payload bits, five of them for a two-byte sequence.
          // The bytes c3 a9 give 3, then (3 << 6) | 0x29 = 0xe9.
          std::uint32_t value = lead & (0x7f >> expected);
          bool valid = true;
          for (std::size_t k = 1; k < expected; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) valid = false;
            value = (value << 6) | (bytes[i + k] & 0x3f);
          }
          // The smallest value that needs this many bytes; anything below it is an overlong form
          // and is refused, as are surrogates and values above 0x10ffff.
          const std::uint32_t minimum = expected == 2 ? 0x80 : expected == 3 ? 0x800 : 0x10000;
          if (valid && value >= minimum && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff)) {
            code_point = value;
            length = expected;
          }
        }
      }
      if (code_point >= 0x10000) {
        // Splits a value beyond 16 bits into a surrogate pair: 0x1f600 leaves 0xf600, which gives
        // 0xd83d and 0xde00.
        code_point -= 0x10000;
        emit(static_cast<char16_t>(0xd800 + (code_point >> 10)));
        emit(static_cast<char16_t>(0xdc00 + (code_point & 0x3ff)));
      } else {
        emit(static_cast<char16_t>(code_point));
      }
      // After a refused sequence the length is still 1, so decoding resumes at the very next byte
      // and a valid character there is not lost.
      i += length;
    }
  }

  static std::uint32_t utf16_length(const char* text, std::size_t size) {
    std::uint32_t units = 0;
    for_each_code_unit(text, size, [&](char16_t) { ++units; });
    return units;
  }

  int fd_;
  std::uint32_t position_ = 0;
  bool failed_ = false;
};

// ---- /proc/self/maps, read and parsed without allocating ----

std::size_t read_maps(char* buffer, std::size_t capacity) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  // With no maps text, the dump is still written, with an empty stack range and no modules.
  if (fd < 0) return 0;
  std::size_t size = 0;
  // The kernel hands this file out in pieces, so one read is not enough; a return of 0 marks its
  // end.
  while (size < capacity) {
    const ssize_t got = ::read(fd, buffer + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return size;
}

// The path points into the maps text and ends at the newline; it is empty for a mapping without a
// name.
struct MapsLine {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool readable = false;
  std::uint64_t offset = 0;
  const char* path = nullptr;
  std::size_t path_size = 0;
};

// Moves p past the digits and leaves it on the first other character, which the caller then checks
// with skip. Having no digit at all is a failure. Only lower-case letters count, as the kernel
// prints them.
bool parse_hex(const char*& p, const char* end, std::uint64_t& value) {
  const char* begin = p;
  value = 0;
  for (; p < end; ++p) {
    const char c = *p;
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return p != begin;
}

bool skip(const char*& p, const char* end, char c) {
  if (p >= end || *p != c) return false;
  ++p;
  return true;
}

void skip_field(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
}

// "start-end perms offset dev inode   path"
bool parse_maps_line(const char* p, const char* end, MapsLine& line) {
  if (!parse_hex(p, end, line.start) || !skip(p, end, '-') || !parse_hex(p, end, line.end) || !skip(p, end, ' ')) {
    return false;
  }
  // Room for the four permission letters and the space after them, so that the fixed step of 4
  // stays within the line.
  if (end - p < 5) return false;
  line.readable = p[0] == 'r';
  p += 4;
  if (!skip(p, end, ' ') || !parse_hex(p, end, line.offset) || !skip(p, end, ' ')) return false;
  skip_field(p, end);  // device
  skip_field(p, end);  // inode and the padding after it
  line.path = p;
  line.path_size = static_cast<std::size_t>(end - p);
  // An empty or reversed range is refused, so visitors can rely on end being above start.
  return line.end > line.start;
}

template <typename Visit>
void for_each_maps_line(const char* text, std::size_t size, Visit&& visit) {
  const char* p = text;
  const char* const end = text + size;
  while (p < end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (newline == nullptr) break;  // a line cut off by the buffer's end
    MapsLine line;
    // A line that does not parse is passed over, and the walk goes on with the next one.
    if (parse_maps_line(p, newline, line)) visit(line);
    p = newline + 1;
  }
}

// The GNU build id of the ELF image mapped at `module.base`, read from its
// program headers and notes; every read stays inside the first mapping,
// which the maps listed as readable.
void read_build_id(ModuleEntry& module) {
  const std::uint64_t base = module.base;
  const std::uint64_t limit = module.readable_end;
  auto inside = [&](std::uint64_t address, std::uint64_t size) {
    // Written with subtractions so that a huge size or offset from a damaged header cannot wrap
    // round. For a mapping from 0x1000 to 0x3000, address 0x2800 passes with size 0x800 and fails
    // with 0x900.
    return address >= base && size <= limit - base && address - base <= limit - base - size;
  };
  if (!inside(base, sizeof(Elf64_Ehdr))) return;
  Elf64_Ehdr header;
  std::memcpy(&header, reinterpret_cast<const void*>(base), sizeof header);
  // The entry size must match because the table is indexed below as an array of Elf64_Phdr.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr)) {
    return;
  }
  const std::uint64_t table = base + header.e_phoff;
  if (header.e_phoff > limit - base || !inside(table, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr))) return;
  const auto* headers = reinterpret_cast<const Elf64_Phdr*>(table);
  std::uint64_t first_load = ~std::uint64_t{0};
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    // Rounded down to a page, since mappings start on page boundaries and the result is compared
    // with the mapped base.
    if (headers[i].p_type == PT_LOAD) first_load = std::min(first_load, headers[i].p_vaddr & ~std::uint64_t{0xfff});
  }
  if (first_load == ~std::uint64_t{0}) return;
  // The distance between the addresses in the file and those in memory: 0 for an image linked at
  // 0x400000 and mapped there, and the base itself for a library whose first segment is at 0.
  const std::uint64_t bias = base - first_load;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    if (headers[i].p_type != PT_NOTE) continue;
    std::uint64_t note = bias + headers[i].p_vaddr;
    // A note segment outside the first mapping is passed over; a module whose id lies there goes
    // without one.
    if (!inside(note, headers[i].p_memsz)) continue;
    const std::uint64_t notes_end = note + headers[i].p_memsz;
    // Note segments are 4- or 8-aligned (GNU property notes use 8); names and descriptions pad to it.
    const std::uint64_t pad = headers[i].p_align == 8 ? 7 : 3;
    while (note + sizeof(Elf64_Nhdr) <= notes_end) {
      Elf64_Nhdr entry;
      std::memcpy(&entry, reinterpret_cast<const void*>(note), sizeof entry);
      const std::uint64_t name_at = note + sizeof entry;
      const std::uint64_t name_size = (std::uint64_t{entry.n_namesz} + pad) & ~pad;
      const std::uint64_t desc_size = (std::uint64_t{entry.n_descsz} + pad) & ~pad;
      // Sizes that would run past the segment end the walk of this segment; later note segments
      // are still tried.
      if (name_size > notes_end - name_at || desc_size > notes_end - name_at - name_size) break;
      const std::uint64_t desc_at = name_at + name_size;
      if (entry.n_type == NT_GNU_BUILD_ID && entry.n_namesz == 4 &&
          std::memcmp(reinterpret_cast<const void*>(name_at), "GNU", 4) == 0) {
        // An id shorter than 16 bytes is filled up with zeros, and a longer one is cut: of a
        // 20-byte id the first 16 bytes are kept.
        std::memset(module.build_id, 0, sizeof module.build_id);
        std::memcpy(module.build_id, reinterpret_cast<const void*>(desc_at),
                    std::min<std::size_t>(entry.n_descsz, sizeof module.build_id));
        module.has_build_id = true;
        return;
      }
      note = desc_at + desc_size;
    }
  }
}

// File-backed images: a mapping of offset 0 starts a module, later mappings
// of the same file extend it.
std::size_t collect_modules(const char* maps, std::size_t size, ModuleEntry* modules, std::size_t capacity) {
  std::size_t count = 0;
  for_each_maps_line(maps, size, [&](const MapsLine& line) {
    if (line.path_size == 0 || line.path[0] != '/') return;
    ModuleEntry* last = count > 0 ? &modules[count - 1] : nullptr;
    // Only the latest module is compared. For one file mapped at 0x1000-0x2000 with offset 0 and
    // then at 0x2000-0x5000, the entry gets base 0x1000 and end 0x5000, while readable_end stays
    // 0x2000.
    if (last != nullptr && last->path_size == line.path_size &&
        std::memcmp(last->path, line.path, line.path_size) == 0 && line.start >= last->end) {
      last->end = line.end;
      return;
    }
    // Reached when the line does not extend the latest module. Files first seen at another offset
    // or without read permission are left out, as are further modules once the table is full.
    if (line.offset != 0 || !line.readable || count == capacity) return;
    ModuleEntry& module = modules[count++];
    module = ModuleEntry{};
    module.base = line.start;
    module.end = line.end;
    module.readable_end = line.end;
    module.path = line.path;
    module.path_size = line.path_size;
  });
  for (std::size_t i = 0; i < count; ++i) read_build_id(modules[i]);
  return count;
}

// Stays 0 to 0 when no readable mapping holds the stack pointer, and the dump then has no stack
// memory.
StackRange stack_range(const char* maps, std::size_t size, std::uint64_t stack_pointer) {
  StackRange range;
  for_each_maps_line(maps, size, [&](const MapsLine& line) {
    if (!line.readable || stack_pointer < line.start || stack_pointer >= line.end) return;
    // For a pointer 0x7ffc1000 in a mapping 0x7ffc0000-0x7ffe1000 the range is 0x7ffc0f80 to
    // 0x7ffd0f80. The red zone counts towards the 64 KiB, and both ends are held within the
    // mapping.
    range.start = std::max(line.start, stack_pointer - std::min<std::uint64_t>(kRedZone, stack_pointer));
    range.end = std::min<std::uint64_t>(line.end, range.start + kStackBytes);
  });
  return range;
}

// ---- The dump ----

#if defined(__x86_64__)

format::ContextAmd64 context_of(const ucontext_t& context) {
  format::ContextAmd64 out{};
  const greg_t* r = context.uc_mcontext.gregs;
  auto u = [](greg_t value) { return static_cast<std::uint64_t>(value); };
  out.context_flags = format::kContextAmd64Full;
  out.rax = u(r[REG_RAX]);
  out.rcx = u(r[REG_RCX]);
  out.rdx = u(r[REG_RDX]);
  out.rbx = u(r[REG_RBX]);
  out.rsp = u(r[REG_RSP]);
  out.rbp = u(r[REG_RBP]);
  out.rsi = u(r[REG_RSI]);
  out.rdi = u(r[REG_RDI]);
  out.r8 = u(r[REG_R8]);
  out.r9 = u(r[REG_R9]);
  out.r10 = u(r[REG_R10]);
  out.r11 = u(r[REG_R11]);
  out.r12 = u(r[REG_R12]);
  out.r13 = u(r[REG_R13]);
  out.r14 = u(r[REG_R14]);
  out.r15 = u(r[REG_R15]);
  out.rip = u(r[REG_RIP]);
  out.eflags = static_cast<std::uint32_t>(r[REG_EFL]);
  // CS, GS and FS are packed into one word, 16 bits each from the bottom.
  const std::uint64_t segments = u(r[REG_CSGSFS]);
  // Each cast keeps the low 16 bits of the shifted word. DS, ES and SS are not filled in and stay
  // zero.
  out.seg_cs = static_cast<std::uint16_t>(segments);
  out.seg_gs = static_cast<std::uint16_t>(segments >> 16);
  out.seg_fs = static_cast<std::uint16_t>(segments >> 32);
  // Without floating-point state the save area and mx_csr stay zero.
  if (context.uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*context.uc_mcontext.fpregs) == sizeof out.float_save);
    std::memcpy(out.float_save, context.uc_mcontext.fpregs, sizeof out.float_save);
    out.mx_csr = context.uc_mcontext.fpregs->mxcsr;
  }
  return out;
}

// SIGABRT is left out because it comes from a sent signal, for which si_addr holds no address;
// write_dump then uses the instruction pointer.
bool has_fault_address(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
}

void write_dump(int fd, int signal, const siginfo_t& info, const ucontext_t& context, pid_t thread) {
  HandlerState& state = *g_state;
  Output out(fd);
  format::Directory directory[5] = {};
  std::size_t streams = 0;
  out.append(&directory, sizeof(format::Header) + sizeof directory);  // rewritten at the end
  // Takes everything from rva to the current position as the stream, so it must be called right
  // after the stream's last byte and before any padding. The thread list, for instance, gets 4 +
  // 48 = 52 bytes.
  auto add_stream = [&](std::uint32_t type, std::uint32_t rva) {
    directory[streams++] = {type, {out.position() - rva, rva}};
  };

  format::SystemInfo system_info = state.system_info;
  // The string goes out first, because the structure written next has to carry its offset.
  system_info.csd_version_rva = out.append_string(state.csd_version, state.csd_version_size);
  out.align(8);
  add_stream(format::kSystemInfoStream, out.append(&system_info, sizeof system_info));

  const std::size_t maps_size = read_maps(state.maps, sizeof state.maps);
  const format::ContextAmd64 registers = context_of(context);
  out.align(16);
  // Written once and shared: the thread record and the exception stream both refer to this
  // location.
  const format::LocationDescriptor context_location{sizeof registers, out.append(&registers, sizeof registers)};

  // Uses the stack pointer from the interrupted context, as the handler itself may be running on
  // the spare stack.
  const StackRange stack = stack_range(state.maps, maps_size, registers.rsp);
  out.align(16);
  const std::uint32_t stack_size = static_cast<std::uint32_t>(stack.end - stack.start);
  const format::MemoryDescriptor stack_memory{
      stack.start, {stack_size, out.append(reinterpret_cast<const void*>(stack.start), stack_size)}};

  out.align(8);
  const std::uint32_t thread_count = 1;
  const std::uint32_t thread_list = out.append(&thread_count, sizeof thread_count);
  const format::Thread crashing{static_cast<std::uint32_t>(thread), 0, 0, 0, 0, stack_memory, context_location};
  out.append(&crashing, sizeof crashing);
  add_stream(format::kThreadListStream, thread_list);

  format::ExceptionStream exception{};
  exception.thread_id = static_cast<std::uint32_t>(thread);
  exception.exception_record.exception_code = static_cast<std::uint32_t>(signal);
  exception.exception_record.exception_flags = static_cast<std::uint32_t>(info.si_code);
  exception.exception_record.exception_address =
      has_fault_address(signal) ? reinterpret_cast<std::uint64_t>(info.si_addr) : registers.rip;
  exception.thread_context = context_location;
  out.align(8);
  add_stream(format::kExceptionStream, out.append(&exception, sizeof exception));

  const std::size_t module_count = collect_modules(state.maps, maps_size, state.modules, kMaxModules);
  // First pass: names and build id records go out ahead of the list, since the fixed-size entries
  // that follow must lie together and need their offsets.
  for (std::size_t i = 0; i < module_count; ++i) {
    ModuleEntry& module = state.modules[i];
    module.name_rva = out.append_string(module.path, module.path_size);
    // cv_record then stays zero, so the module is listed with a name but no id to match symbols
    // by.
    if (!module.has_build_id) continue;
    const char* name = module.path + module.path_size;
    while (name > module.path && name[-1] != '/') --name;
    format::CodeViewPdb70 record{format::kCodeViewPdb70Signature, {}, 0};
    std::memcpy(record.signature, module.build_id, sizeof record.signature);
    out.align(4);
    const std::uint32_t at = out.append(&record, sizeof record);
    out.append(name, static_cast<std::size_t>(module.path + module.path_size - name));
    out.append("", 1);
    module.cv_record = {out.position() - at, at};
  }
  out.align(8);
  const std::uint32_t module_total = static_cast<std::uint32_t>(module_count);
  const std::uint32_t module_list = out.append(&module_total, sizeof module_total);
  for (std::size_t i = 0; i < module_count; ++i) {
    const ModuleEntry& module = state.modules[i];
    format::Module entry{};
    entry.base_of_image = module.base;
    // The field has 32 bits, so a larger extent is capped instead of wrapping to a small size.
    entry.size_of_image = static_cast<std::uint32_t>(std::min<std::uint64_t>(module.end - module.base, 0xffffffffu));
    entry.module_name_rva = module.name_rva;
    entry.version_info.signature = format::kFixedFileInfoSignature;
    entry.cv_record = module.cv_record;
    out.append(&entry, sizeof entry);
  }
  add_stream(format::kModuleListStream, module_list);

  // An empty stack gives a list with a count of zero; the stream itself is still entered in the
  // directory.
  const std::uint32_t range_count = stack_size > 0 ? 1 : 0;
  const std::uint32_t memory_list = out.append(&range_count, sizeof range_count);
  if (range_count > 0) out.append(&stack_memory, sizeof stack_memory);
  add_stream(format::kMemoryListStream, memory_list);

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const format::Header header{format::kSignature,
                              format::kVersion,
                              static_cast<std::uint32_t>(streams),
                              sizeof(format::Header),
                              0,
                              static_cast<std::uint32_t>(now.tv_sec),
                              0};
  // The stream count and locations are complete only now. After a failed write the function
  // returns without putting the header in place.
  if (out.failed() || ::lseek(fd, 0, SEEK_SET) != 0) return;
  // A fresh Output counts from 0 again, matching the file position just set.
  Output front(fd);
  front.append(&header, sizeof header);
  front.append(directory, sizeof directory);
}

#endif

// "<directory>/<seconds>-<pid>[-n].dmp", made with O_EXCL so no dump overwrites another.
int create_dump_file() {
  HandlerState& state = *g_state;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The extra 64 bytes are enough: the separators, up to 20 digits of seconds, the process id, a
  // two-digit attempt, the extension and the terminator need about 40.
  char path[sizeof state.directory + 64];
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::size_t size = 0;
    auto put = [&](const char* text, std::size_t length) {
      std::memcpy(path + size, text, length);
      size += length;
    };
    auto put_number = [&](std::uint64_t value) {
      char digits[24];
      std::size_t count = 0;
      // Digits come out lowest first and are then copied in reverse. Using do-while makes a value
      // of 0 print as one digit.
      do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      while (count > 0) path[size++] = digits[--count];
    };
    put(state.directory, state.directory_size);
    put("/", 1);
    put_number(static_cast<std::uint64_t>(now.tv_sec));
    put("-", 1);
    put_number(static_cast<std::uint64_t>(::getpid()));
    if (attempt > 0) {
      put("-", 1);
      put_number(attempt);
    }
    put(kDumpExtension.data(), kDumpExtension.size());
    path[size] = '\0';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name already taken is worth another attempt; any other error would repeat, so it is
    // returned at once as a negative descriptor.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void restore_previous_handlers() {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &g_state->previous[i], nullptr);
}

void handle_fatal_signal(int signal, siginfo_t* info, void* context) {
  const pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t expected = 0;
  // On failure, `expected` receives the id of the thread that holds the claim, which the next test
  // uses to tell another thread from this one.
  if (!g_writing_thread.compare_exchange_strong(expected, thread)) {
    if (expected != thread) {
      // Another thread is writing its dump and will end the process; this
      // one waits rather than killing the process under it.
      const timespec pause{0, 50'000'000};
      for (;;) ::nanosleep(&pause, nullptr);
    }
    // A fault inside the writer: give up the dump and let the signal through.
  } else {
#if defined(__x86_64__)
    const int fd = create_dump_file();
    // If no file can be made, the dump is skipped, but the signal still goes on to the previous
    // handlers below.
    if (fd >= 0) {
      write_dump(fd, signal, *info, *static_cast<const ucontext_t*>(context), thread);
      ::close(fd);
    }
#else
    (void)info;
    (void)context;
#endif
  }
  restore_previous_handlers();
  // Sent again so that it is delivered, under the previous disposition, as
  // soon as this handler returns: a fault would repeat anyway, but a signal
  // sent by kill, raise or abort, or a trap, would not.
  ::syscall(SYS_tgkill, ::getpid(), thread, signal);
}

// Runs at install time, so the handler only has to copy the result.
void fill_system_info(HandlerState& state) {
  format::SystemInfo& info = state.system_info;
  info = format::SystemInfo{};
  info.processor_architecture = format::kProcessorArchitectureAmd64;
  info.platform_id = format::kPlatformLinux;
  const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
  // sysconf gives -1 on failure, which becomes 1; the upper bound fits the count into its single
  // byte.
  info.number_of_processors = static_cast<std::uint8_t>(std::clamp<long>(processors, 1, 255));
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0) {
    // The order EBX, EDX, ECX is the one in which CPUID spells the vendor text.
    info.vendor_id[0] = ebx;
    info.vendor_id[1] = edx;
    info.vendor_id[2] = ecx;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    info.version_information = eax;
    info.feature_information = edx;
    // The extended fields count only for certain families. With eax 0x906ea the family is 6 and
    // the model 0xe with 9 above it, so 0x9e; with stepping 0xa the revision is 0x9e0a.
    unsigned family = (eax >> 8) & 0xf;
    unsigned model = (eax >> 4) & 0xf;
    if (family == 0xf) family += (eax >> 20) & 0xff;
    if (family == 0x6 || family >= 0xf) model |= ((eax >> 16) & 0xf) << 4;
    info.processor_level = static_cast<std::uint16_t>(family);
    info.processor_revision = static_cast<std::uint16_t>((model << 8) | (eax & 0xf));
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0) info.amd_extended_cpu_features = edx;
#endif
  utsname names{};
  state.csd_version_size = 0;
  if (::uname(&names) != 0) return;
  // Kernel release "6.1.0-18-amd64": major, minor and patch level.
  std::uint32_t parts[3] = {};
  const char* p = names.release;
  for (std::uint32_t& part : parts) {
    while (*p >= '0' && *p <= '9') part = part * 10 + static_cast<std::uint32_t>(*p++ - '0');
    // Stops at the first character that is not a dot, so "6.1.0-18-amd64" gives 6, 1 and 0, and
    // parts that are missing stay 0.
    if (*p != '.') break;
    ++p;
  }
  info.major_version = parts[0];
  info.minor_version = parts[1];
  info.build_number = parts[2];
  for (const char* text : std::initializer_list<const char*>{names.release, " ", names.version, " ", names.machine}) {
    // Cuts the text at the buffer's end. No terminator is stored, so csd_version_size is the only
    // record of its length.
    const std::size_t length = std::min(std::strlen(text), sizeof state.csd_version - state.csd_version_size);
    std::memcpy(state.csd_version + state.csd_version_size, text, length);
    state.csd_version_size += length;
  }
}

}  // namespace

std::expected<void, std::string> install_handler(const std::filesystem::path& directory) {
#if !defined(__x86_64__)
  (void)directory;
  return std::unexpected(std::string("crash dumps are written on x86-64 only"));
#else
  const std::string path = directory.string();
  // Checked before the installed flag is taken, so a bad path does not block a later call with a
  // good one.
  if (path.empty() || path.size() >= sizeof(HandlerState::directory)) {
    return std::unexpected("the dump directory path is empty or too long: " + path);
  }
  // The exchange is atomic, so of two threads calling at once exactly one goes on.
  if (g_installed.exchange(true)) return std::unexpected(std::string("the crash handler is already installed"));

  // Anonymous mappings come zero-filled, which gives the state its initial values without running
  // a constructor.
  void* memory = ::mmap(nullptr, sizeof(HandlerState), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* alternate_stack =
      ::mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED || alternate_stack == MAP_FAILED) {
    // Gives the claim back, so the caller may try again.
    g_installed = false;
    return std::unexpected(std::string("cannot reserve memory for the crash handler: ") + std::strerror(errno));
  }
  auto* state = static_cast<HandlerState*>(memory);
  std::memcpy(state->directory, path.data(), path.size());
  state->directory_size = path.size();
  fill_system_info(*state);
  // Must come before the sigaction calls below, as a signal can arrive as soon as the first of
  // them succeeds.
  g_state = state;

  // A stack overflow leaves no stack to run the handler on; this thread (the
  // main one, normally) gets a spare.
  const stack_t spare{alternate_stack, 0, kAlternateStackBytes};
  ::sigaltstack(&spare, nullptr);

  struct sigaction action{};
  action.sa_sigaction = &handle_fatal_signal;
  // SA_SIGINFO passes the signal details and registers to the handler. SA_ONSTACK uses a spare
  // stack where the thread has one; threads without one run the handler on their own stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Other fatal signals wait while a dump is written.
  for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    // Stores the disposition being replaced in the same call; restore_previous_handlers puts it
    // back before the signal is sent again.
    if (::sigaction(kFatalSignals[i], &action, &state->previous[i]) != 0) {
      return std::unexpected(std::string("cannot install the crash handler: ") + std::strerror(errno));
    }
  }
  return {};
#endif
}

}  // namespace tavik_minidump
