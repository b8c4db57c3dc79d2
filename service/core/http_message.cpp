/*
 * Answers an HttpRequest's lookups by scanning its headers in order, so a repeated header yields
 * its first value, and by passing the raw query to form_value for decoding.
 */
#include "http_message.hpp"

#include "text.hpp"

namespace vk::service {

std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii_name(key, name)) return value;
  }
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii_name(key, name)) return true;
  }
  return false;
}

std::string HttpRequest::query_value(std::string_view name) const {
  return form_value(query, name);
}

}  // namespace vk::service
