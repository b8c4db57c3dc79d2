#pragma once

#include <webkit2/webkit2.h>

#include "app_origin/asset_table.hpp"

namespace vk::app_origin {

// Registers the app scheme on `context` as a secure, CORS-enabled scheme answered from
// `table`. Must run before the first page loads; `table` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable& table);

}  // namespace vk::app_origin
