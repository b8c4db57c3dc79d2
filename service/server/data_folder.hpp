#pragma once

#include <filesystem>

#include "api_error.hpp"

namespace vk::service {

// Makes `folder` ready to hold hashes, tokens and e-mails. A missing folder is created
// for its owner alone (0700). An existing one keeps its mode, whatever it is: it may be
// shared with other programs. One that other users can write is refused, because they
// could swap the database or the outbox underneath the service.
Status prepare_data_folder(const std::filesystem::path& folder);

}  // namespace vk::service
