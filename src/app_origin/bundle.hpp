#pragma once

#include "app_origin/asset_table.hpp"

namespace vk::app_origin {

// The UI build's output, compiled in by the asset embedder.
const AssetTable& ui_bundle() noexcept;

}  // namespace vk::app_origin
