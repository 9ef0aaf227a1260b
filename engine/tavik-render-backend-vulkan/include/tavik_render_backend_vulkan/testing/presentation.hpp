/*
 * Runs a private X server, opens windows on it through libxcb or Xlib, and pushes single cleared
 * frames through a swapchain. The server's display string goes into a window's constructor, and
 * the window then lends out its connection and window id as raw handles for surface creation.
 * Setup failures are not thrown: they show as an empty display string, a false ready(), or an
 * error text in place of a handle. Destroy things in reverse order, users of the handles first,
 * then the window, then the server, because the destructors close the connection and stop the
 * process.
 */
#pragma once
// For presentation tests: devices created for a presentation platform, an
// Xvfb server of the test's own on a display number it picks itself, an xcb
// window on it (libxcb opened at run time, so the tests link nothing of X11),
// and one frame of the swapchain protocol that fills the back buffer with a
// texture's clear colour.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/window_handles.hpp>

#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan::test_support {

namespace api = tavik_render_backend_api;

// The environment, scope timing and log capture are set up before create_instance, so they are
// already in place while the instance and its devices come up.
inline std::vector<std::shared_ptr<api::Device>> create_presentation_devices(PresentPlatform platform) {
  configure_gpu_test_environment();
  set_gpu_scope_timing(GpuScopeTiming::Off);
  tavik_foundation::testing::capture_logs();
  return create_instance("tavik-presentation-tests", tavik_build_info::Version{0, 1, 0}, {.enable_debug_util = true},
                         platform);
}

// An X server for one test suite; Xvfb picks a free display number and
// reports it through a pipe (-displayfd), so parallel suites never collide.
class XvfbServer {
 public:
  // `screen`: width x height x depth of its one screen.
  explicit XvfbServer(std::string screen = "640x480x24") {
    // fds[0] is the read end kept here, fds[1] the write end meant for the server. If no pipe can
    // be made, pid_ stays -1 and the display string stays empty, so the destructor has nothing to
    // stop.
    int fds[2];
    if (::pipe(fds) != 0) return;
    // A descriptor from pipe() stays open across exec under the same number, so passing that
    // number as text is enough for the server to find it.
    const std::string fd_text = std::to_string(fds[1]);
    // -noreset: without it the server resets when its last client leaves, and
    // a window opened by the next test during that reset fails to connect.
    std::vector<std::string> args{"Xvfb",      "-displayfd", fd_text,   "-screen", "0", std::move(screen),
                                  "-nolisten", "tcp",        "-noreset"};
    // These pointers lead into the strings of `args`, so `args` must be complete before this loop
    // and stay unchanged until the spawn returns. The null entry ends the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server needs only the write end. Its standard output and error go to /dev/null, which
    // keeps its messages out of the test output.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // After a failed spawn the content of pid_ is unspecified, so it goes back to -1; otherwise
    // the destructor could signal an unrelated process.
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The write end is closed on this side by now, so a server that exits early makes read()
    // return 0 and ends the loop instead of blocking it. The 30000 ms limit applies to the wait
    // for each character, not to the whole start.
    std::string number;
    pollfd poll_fd{fds[0], POLLIN, 0};
    char c = 0;
    // The number ends with a newline once the server accepts connections.
    while (::poll(&poll_fd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    // Both conditions matter: "99" and a newline give ":99", while a "9" followed by a timeout or
    // an exit leaves `c` at '9', and the partial number is dropped.
    if (!number.empty() && c == '\n') display_ = ":" + number;
  }
  // Waiting after the signal reaps the child, so no zombie is left and the server has ended when
  // the destructor returns.
  ~XvfbServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would signal and wait for the same process a second time.
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // ":<number>", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The few libxcb calls a window needs, resolved at run time.
class XcbWindow final : public api::DisplayHandleSource, public api::WindowHandleSource {
 public:
  // An early return leaves ready_ false, and the destructor then releases only what was obtained
  // up to that point.
  XcbWindow(const std::string& display, std::uint16_t width, std::uint16_t height) {
    library_ = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    load(connect_, "xcb_connect");
    load(has_error_, "xcb_connection_has_error");
    load(get_setup_, "xcb_get_setup");
    load(roots_, "xcb_setup_roots_iterator");
    load(generate_id_, "xcb_generate_id");
    load(create_window_, "xcb_create_window");
    load(map_window_, "xcb_map_window");
    load(configure_window_, "xcb_configure_window");
    load(get_geometry_, "xcb_get_geometry");
    load(get_geometry_reply_, "xcb_get_geometry_reply");
    load(flush_, "xcb_flush");
    load(disconnect_, "xcb_disconnect");
    // xcb_connect returns a connection object even when it fails, so the error is asked for
    // separately. The failed object still has to be disconnected, which the destructor does.
    connection_ = connect_(display.c_str(), nullptr);
    if (has_error_(connection_) != 0) return;
    // The iterator starts at the first screen, and that one is used whatever screen the display
    // string prefers.
    const xcb_screen_t* screen = roots_(get_setup_(connection_)).data;
    window_ = generate_id_(connection_);
    // Depth and visual both come from the root window, so they match each other. The value mask is
    // 0, so no events are selected.
    create_window_(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width, height, 0,
                   XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    map_window_(connection_, window_);
    // Another connection may use the window id as soon as ready_ is set, so the server must have
    // created and mapped the window first.
    sync();
    ready_ = true;
  }
  // disconnect_ points into the library, so it has to run before dlclose unloads that code.
  ~XcbWindow() override {
    if (connection_ != nullptr) disconnect_(connection_);
    if (library_ != nullptr) ::dlclose(library_);
  }
  XcbWindow(const XcbWindow&) = delete;
  XcbWindow& operator=(const XcbWindow&) = delete;

  bool ready() const { return ready_; }
  std::uint32_t id() const { return window_; }
  // Needs a window that is ready(), since it calls through the loaded pointers unchecked. X reads
  // the values in the order of the mask bits, width before height, and the array must keep that
  // order. On return the server has handled the request.
  void resize(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t values[] = {width, height};
    configure_window_(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    sync();
  }

  // The connection is lent, not handed over: it stays valid until this object is destroyed.
  std::expected<api::RawDisplayHandle, std::string> display_handle() const override {
    if (!ready_) return std::unexpected("no X connection");
    return api::RawDisplayHandle{api::X11Connection::Xcb, connection_, 0};
  }
  std::expected<api::RawWindowHandle, std::string> window_handle() const override {
    if (!ready_) return std::unexpected("no window");
    return api::RawWindowHandle{window_, 0};
  }

 private:
  // F is deduced from the member passed in, so the symbol takes on the signature declared for that
  // member below.
  template <typename F>
  void load(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(library_, name));
  }
  // A round trip, so the server has applied every request sent so far.
  void sync() {
    // The server handles one connection's requests in order, so a reply to the last one proves the
    // earlier ones are done. The caller frees the reply; on an error it is null, which free
    // accepts.
    flush_(connection_);
    std::free(get_geometry_reply_(connection_, get_geometry_(connection_, window_), nullptr));
  }

  void* library_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  bool ready_ = false;
  // These signatures must match xcb/xcb.h by hand, because the cast in load() hides a mismatch
  // from the compiler.
  xcb_connection_t* (*connect_)(const char*, int*) = nullptr;
  int (*has_error_)(xcb_connection_t*) = nullptr;
  const xcb_setup_t* (*get_setup_)(xcb_connection_t*) = nullptr;
  xcb_screen_iterator_t (*roots_)(const xcb_setup_t*) = nullptr;
  std::uint32_t (*generate_id_)(xcb_connection_t*) = nullptr;
  xcb_void_cookie_t (*create_window_)(xcb_connection_t*, std::uint8_t, xcb_window_t, xcb_window_t, std::int16_t,
                                      std::int16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                                      xcb_visualid_t, std::uint32_t, const void*) = nullptr;
  xcb_void_cookie_t (*map_window_)(xcb_connection_t*, xcb_window_t) = nullptr;
  xcb_void_cookie_t (*configure_window_)(xcb_connection_t*, xcb_window_t, std::uint16_t, const void*) = nullptr;
  xcb_get_geometry_cookie_t (*get_geometry_)(xcb_connection_t*, xcb_drawable_t) = nullptr;
  xcb_get_geometry_reply_t* (*get_geometry_reply_)(xcb_connection_t*, xcb_get_geometry_cookie_t,
                                                   xcb_generic_error_t**) = nullptr;
  int (*flush_)(xcb_connection_t*) = nullptr;
  void (*disconnect_)(xcb_connection_t*) = nullptr;
};

// The same through Xlib (libX11 opened at run time), for the Xlib surface path.
class XlibWindow final : public api::DisplayHandleSource, public api::WindowHandleSource {
 public:
  XlibWindow(const std::string& display, unsigned width, unsigned height) {
    library_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    load(open_display_, "XOpenDisplay");
    load(default_screen_, "XDefaultScreen");
    load(root_window_, "XRootWindow");
    load(create_simple_window_, "XCreateSimpleWindow");
    load(map_window_, "XMapWindow");
    load(sync_, "XSync");
    load(close_display_, "XCloseDisplay");
    // XOpenDisplay reports failure by returning null, so unlike with xcb there is no error query
    // and nothing to close.
    display_ = open_display_(display.c_str());
    if (display_ == nullptr) return;
    screen_ = default_screen_(display_);
    window_ = create_simple_window_(display_, root_window_(display_, screen_), 0, 0, width, height, 0, 0, 0);
    map_window_(display_, window_);
    // The 0 keeps queued events instead of discarding them; the call still waits until the server
    // has processed the window requests.
    sync_(display_, 0);
    ready_ = true;
  }
  ~XlibWindow() override {
    // As with xcb, the closing function lives in the library and must run before dlclose.
    if (display_ != nullptr) close_display_(display_);
    if (library_ != nullptr) ::dlclose(library_);
  }
  XlibWindow(const XlibWindow&) = delete;
  XlibWindow& operator=(const XlibWindow&) = delete;

  bool ready() const { return ready_; }
  std::expected<api::RawDisplayHandle, std::string> display_handle() const override {
    if (!ready_) return std::unexpected("no X display");
    return api::RawDisplayHandle{api::X11Connection::Xlib, display_, screen_};
  }
  std::expected<api::RawWindowHandle, std::string> window_handle() const override {
    if (!ready_) return std::unexpected("no window");
    return api::RawWindowHandle{window_, 0};
  }

 private:
  template <typename F>
  void load(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(library_, name));
  }

  void* library_ = nullptr;
  void* display_ = nullptr;  // Xlib `Display*`
  int screen_ = 0;
  unsigned long window_ = 0;
  bool ready_ = false;
  // Display pointers are declared as void* and window ids as unsigned long, which is how Xlib
  // passes them, so no Xlib header is needed.
  void* (*open_display_)(const char*) = nullptr;
  int (*default_screen_)(void*) = nullptr;
  unsigned long (*root_window_)(void*, int) = nullptr;
  unsigned long (*create_simple_window_)(void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long,
                                         unsigned long) = nullptr;
  int (*map_window_)(void*, unsigned long) = nullptr;
  int (*sync_)(void*, int) = nullptr;
  int (*close_display_)(void*) = nullptr;
};

// Waits (yielding) until the sync object's current frame slot may be reused.
inline void wait_for_free_slot(const api::SwapchainSync& sync) {
  while (!sync.is_slot_free()) std::this_thread::yield();
}

// OutOfDate covers two cases: no image could be acquired and nothing was submitted, or the frame
// was submitted and present reported the swapchain stale.
enum class FrameOutcome { Presented, OutOfDate };

// One frame of the swapchain protocol: the back buffer is filled with
// `colour_source`'s clear colour (cleared, then blitted).
inline FrameOutcome present_cleared_frame(api::Device& device, api::Swapchain& swapchain, api::SwapchainSync& sync,
                                          const std::shared_ptr<api::SwapchainSync>& shared_sync,
                                          const std::shared_ptr<api::Texture>& colour_source) {
  // Acquire, present and advance use `sync` while the submission takes `shared_sync`, so both must
  // refer to the same object for the frame to fit together.
  wait_for_free_slot(sync);
  const std::optional<std::uint32_t> image = swapchain.acquire_next_image(sync);
  // Nothing has been recorded yet and the slot is not advanced, so the next call starts again with
  // the same slot.
  if (!image) return FrameOutcome::OutOfDate;
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  // The blit reads what the clear wrote, so the order of these two matters.
  dma->clear_texture(colour_source);
  dma->final_blit_to_swapchain(colour_source, swapchain, *image);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list),
                {.wait_fences = {}, .signal_fences = {}, .swapchain_sync = shared_sync, .frame_token = nullptr});
  const bool out_of_date = swapchain.present(queue, *image, sync);
  // The submission has used this slot, so the sync object moves on even when present reported the
  // swapchain out of date.
  sync.advance();
  return out_of_date ? FrameOutcome::OutOfDate : FrameOutcome::Presented;
}

// The colour is fixed here as the texture's clear value; present_cleared_frame passes none of its
// own. In this format a component of 1.0 is stored as 255 and 0.0 as 0.
inline std::shared_ptr<api::Texture> clear_colour_texture(api::Device& device, std::uint32_t width,
                                                          std::uint32_t height, std::array<float, 4> rgba) {
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.clear_value = api::ColorClearValue{{rgba[0], rgba[1], rgba[2], rgba[3]}};
  desc.width = width;
  desc.height = height;
  return device.create_texture("clear colour", desc);
}

}  // namespace tavik_render_backend_vulkan::test_support
