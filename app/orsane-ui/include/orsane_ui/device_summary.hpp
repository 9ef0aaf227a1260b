#pragma once
// Which machine the results belong to: the device summary of the score
// screen (a heading, the host name and a row of boxes) and the GPU-and-RAM
// line of the compact pages.

#include <string>
#include <string_view>
#include <vector>

#include "orsane_highscore_api/run_record.hpp"
#include "orsane_highscore_api/system_info.hpp"

namespace orsane_ui {

// One box of the summary's row: its title, as translated, and its value.
struct SummaryBox {
  std::string title;
  std::string value;
};

// The summary's boxes in order: the version (major.minor), the GPU, then the
// CPU and the device model where the system information names them.
std::vector<SummaryBox> device_summary_boxes(const orsane_highscore_api::SystemInfo& system,
                                             const orsane_highscore_api::OrsaneVersion& version,
                                             std::string_view gpu_name);

// "Your device", the host name and the boxes of `device_summary_boxes`, at the cursor.
void device_summary(const orsane_highscore_api::SystemInfo& system, const orsane_highscore_api::OrsaneVersion& version,
                    std::string_view gpu_name);

// A key in "Spartan Bold" and its value in the current style, on one line.
void key_value_row(std::string_view key, std::string_view value);

// "GPU:" and "RAM:" with their values on one line, GPU on the left.
// `right_aligned`: the handheld pages end the line at the right edge.
void gpu_ram_line(bool right_aligned, std::string_view gpu_name, std::string_view memory);

}  // namespace orsane_ui
