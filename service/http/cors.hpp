#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project_settings.hpp"

namespace vk::service {

inline constexpr std::string_view kAppOrigin = project::kAppOrigin;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Cross-origin access for the app's own origin and any others the operator names.
// Origins compare exactly, as browsers serialise them.
class CorsPolicy {
 public:
  explicit CorsPolicy(std::vector<std::string> extra_origins);

  bool allows(std::string_view origin) const;
  // Headers for an ordinary response; none for a stranger or a same-origin request.
  HeaderList response_headers(std::string_view origin) const;
  // Headers answering a preflight; none for a stranger, which the browser then refuses.
  HeaderList preflight_headers(std::string_view origin) const;

 private:
  std::vector<std::string> origins_;
};

}  // namespace vk::service
