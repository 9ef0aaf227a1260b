// The inspectors' texture picker, headless: an empty slot draws nothing; the
// pop-up offers only the selectable textures that are loaded with a GPU
// image, and choosing one puts the store's handle into the slot.
#include <gtest/gtest.h>

#include <functional>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_system/runtime_material.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_texture_asset/texture_record.hpp"

namespace tavik_material_system {
namespace {

namespace backend_api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
using tavik_interface::testing::HeadlessUi;
using tavik_render_backend_api_types::TextureFormat;
using tavik_texture_streamer::StreamedTextureAsset;

constexpr const char* kPickerWindow = "Picker";
constexpr const char* kLabel = "Base Color Texture";

// Loaded textures get an image that carries their name and size.
class ImageDevice final : public backend_api::fakes::FakeDevice {
 public:
  std::shared_ptr<backend_api::Texture> create_texture_with_data(std::string_view name,
                                                                 const backend_api::TextureCreateDesc& desc,
                                                                 std::span<const std::byte>) override {
    const auto handle = backend_api::RenderResourceHandle::make(1, backend_api::RenderResourceTag::Texture, ++made_,
                                                                backend_api::AccessType::ReadOnly);
    return std::make_shared<backend_api::fakes::HandleTexture>(std::string(name), desc, handle);
  }

 private:
  std::uint32_t made_ = 0;
};

class TexturePickerTest : public ::testing::Test {
 protected:
  TexturePickerTest() { textures->register_type<StreamedTextureAsset>(); }

  // A 4 × 4 texture stored whole, which loads onto the device; a tiled one
  // is generated and loads without an image; a pending one is not loaded yet.
  enum class Load : std::uint8_t { Whole, Tiled, Pending };
  TextureHandle texture(const std::string& name, Load load = Load::Whole) {
    tavik_texture_asset::TextureAssetRecord record;
    record.name = name;
    record.width = record.height = 4;
    record.mip_levels = 1;
    record.format = TextureFormat::R8g8b8a8Unorm;
    if (load == Load::Tiled) {
      record.generator = tavik_texture_asset::TileGenerator{"terrain", {}};
    } else {
      record.layout = tavik_texture_asset::TextureLayout::Linear;
      const std::vector<std::uint8_t> texels(3 * 256 + 16, 0x40);
      const auto bulk = content->put(cas::Plain{{}, cas::ObjectData{tavik_texture_asset::write_texture_bulk(texels)}});
      EXPECT_TRUE(bulk.has_value());
      record.bulk = *bulk;
    }
    const auto cid = content->put(cas::Plain{{}, cas::ObjectData{tavik_texture_asset::write_texture_asset(record)}});
    EXPECT_TRUE(cid.has_value());
    // A load group shows its assets once all of them are in, so the pending one has its own.
    if (load == Load::Pending) return pending.request_asset<StreamedTextureAsset>(*cid);
    auto handle = context.request_asset<StreamedTextureAsset>(*cid);
    while (auto job = jobs.receiver.try_recv()) (*job)();
    textures->update();
    return handle;
  }

  // One frame of the picker in its window, its section open; answers whether it changed the slot.
  bool frame(std::optional<TextureHandle>& slot, std::span<const tavik_asset_streamer::AssetKey> selectable,
             bool close_popups = false) {
    bool changed = false;
    text = ui.frame([&] {
      if (close_popups) ImGui::ClosePopupsOverWindow(nullptr, false);
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin(kPickerWindow);
      ImGui::GetStateStorage()->SetInt(ImGui::GetID(kLabel), 1);
      changed = draw(slot, selectable);
      ImGui::End();
    });
    return changed;
  }
  static ImGuiID in_section(const char* item) {
    return ImHashStr(item, 0, ImHashStr(kLabel, 0, ImGui::FindWindowByName(kPickerWindow)->ID));
  }
  // Closes any pop-up, clicks the current texture, then entry `index` of
  // the pop-up; answers whether a frame changed the slot.
  bool choose(std::optional<TextureHandle>& slot, std::span<const tavik_asset_streamer::AssetKey> selectable,
              int index) {
    frame(slot, selectable, true);
    const ImGuiID popup =
        ImHashStr("Texture picker", 0, ImHashStr(kLabel, 0, ImGui::FindWindowByName(kPickerWindow)->ID));
    const std::string popup_name = fmt::format("##Popup_{:08x}", popup);
    const auto popup_open = [&] {
      const ImGuiWindow* window = ImGui::FindWindowByName(popup_name.c_str());
      return window != nullptr && window->Active;
    };
    EXPECT_FALSE(popup_open());
    HeadlessUi::activate(in_section("##selected"));
    bool changed = frame(slot, selectable);
    EXPECT_TRUE(popup_open()) << "the click opened the pop-up";
    HeadlessUi::activate(HeadlessUi::item_id(popup_name.c_str(), "##entry", index));
    for (int i = 0; i < 3; ++i) changed = frame(slot, selectable) || changed;
    return changed;
  }

  tavik_asset_streamer::LoadSettings load_settings() {
    tavik_asset_streamer::LoadSettings settings;
    // Not owned: the fixture's device outlives every load.
    settings.resources = std::shared_ptr<backend_api::DeviceResources>(std::shared_ptr<void>(), &device);
    return settings;
  }

  // What a frame draws in the window: the picker over `slot` unless a test draws more around it.
  std::function<bool(std::optional<TextureHandle>&, std::span<const tavik_asset_streamer::AssetKey>)> draw =
      [this](std::optional<TextureHandle>& slot, std::span<const tavik_asset_streamer::AssetKey> selectable) {
        return inspector::texture_picker(slot, textures.get(), selectable, kLabel);
      };
  ImageDevice device;
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> textures =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
  tavik_asset_streamer::StreamingContext context{
      jobs.sender, textures, content, std::nullopt, tavik_asset_streamer::LoadGroup::create(), load_settings()};
  tavik_asset_streamer::StreamingContext pending{
      jobs.sender, textures, content, std::nullopt, tavik_asset_streamer::LoadGroup::create(), load_settings()};
  HeadlessUi ui;
  std::string text;
};

TEST_F(TexturePickerTest, AnEmptySlotDrawsNoPicker) {
  const TextureHandle rock = texture("rock");
  const std::vector<tavik_asset_streamer::AssetKey> selectable{rock.key()};
  std::optional<TextureHandle> slot;
  EXPECT_FALSE(frame(slot, selectable));
  EXPECT_EQ(text.find(kLabel), std::string::npos) << text;
  EXPECT_FALSE(slot.has_value());
}

TEST_F(TexturePickerTest, ChoosingALoadedEntryPutsItIntoTheSlot) {
  const TextureHandle rock = texture("rock");
  const TextureHandle sand = texture("sand");
  std::optional<TextureHandle> slot = rock;
  const std::vector<tavik_asset_streamer::AssetKey> selectable{rock.key(), sand.key()};
  EXPECT_TRUE(choose(slot, selectable, 1));
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(slot->key() == sand.key());
  EXPECT_NE(text.find(kLabel), std::string::npos) << "the section shows under its label: " << text;
}

TEST_F(TexturePickerTest, EntriesWithoutAGpuImageAreNotOffered) {
  const TextureHandle rock = texture("rock");
  const TextureHandle sand = texture("sand");
  // Entries the pop-up leaves out, each ahead of a loaded one it does show.
  const struct {
    const char* name;
    TextureHandle hidden;
  } cases[] = {{"a generated texture loads without an image", texture("tiles", Load::Tiled)},
               {"a texture still loading", texture("later", Load::Pending)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TextureHandle> slot = rock;
    const std::vector<tavik_asset_streamer::AssetKey> selectable{c.hidden.key(), sand.key()};
    EXPECT_FALSE(choose(slot, selectable, 0)) << "the hidden entry cannot be chosen";
    EXPECT_TRUE(slot->key() == rock.key());
    EXPECT_TRUE(choose(slot, selectable, 1)) << "the loaded entry still can";
    EXPECT_TRUE(slot->key() == sand.key());
  }
}

TEST_F(TexturePickerTest, AnInspectorPicksItsSlotsTextureFromTheEditorsList) {
  const TextureHandle rock = texture("rock");
  const TextureHandle sand = texture("sand");
  StreamedMaterialAsset asset;
  asset.name = "wall";
  asset.aux_u32 = 1;
  asset.layers[0].base_color_texture = rock;
  const auto material = create_runtime_material({.diffuse_specular = tavik_material_diffuse_specular::ops()},
                                                MaterialModel::DiffuseSpecular, asset);
  // The diffuse-specular inspector draws its base colour's picker under the same label.
  draw = [&](std::optional<TextureHandle>&, std::span<const tavik_asset_streamer::AssetKey> selectable) {
    return (material->draw_inspector(asset, {textures.get(), selectable}) & inspector::kChanged) != 0;
  };
  const auto base_color = [&] {
    for (const LabelledTexture& slot : material->textures()) {
      if (slot.label == "base color" && slot.texture) return std::optional(slot.texture->key());
    }
    return std::optional<tavik_asset_streamer::AssetKey>();
  };
  ASSERT_EQ(base_color(), rock.key());
  std::optional<TextureHandle> unused;
  const std::vector<tavik_asset_streamer::AssetKey> selectable{rock.key(), sand.key()};
  EXPECT_TRUE(choose(unused, selectable, 1)) << "the inspector reports the change";
  EXPECT_EQ(base_color(), sand.key());
}

}  // namespace
}  // namespace tavik_material_system
