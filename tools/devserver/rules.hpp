// Forms of names, addresses and profile fields the server accepts.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tolva::devserver {

// Account name: 2–32 characters, first [a-z0-9_], the rest [a-z0-9._-], no "..", no trailing
// ".", and the part before the first "." is not a reserved device name.
bool valid_account_name(std::string_view name);
// Public username: 4–32 of [a-z0-9_], a letter first.
bool valid_uname(std::string_view uname);
bool valid_email(std::string_view email);
// 1–12 of [a-z0-9] (frame, font and animation ids, built-in cover and background ids).
bool valid_short_id(std::string_view id);
// "gif:" or "img:", a blob id, ".", and a 32-byte key in base64.
bool valid_picture_ref(std::string_view ref);
// "data:image/(png|jpeg|webp|gif);base64," and base64 text, at most `limit` characters.
bool valid_image_data_url(std::string_view url, std::size_t limit);
bool valid_blob_id(std::string_view id);

// Removes control and invisible format characters (tab, line feed and carriage return stay).
std::string clean_text(std::string_view text);
std::size_t code_points(std::string_view text);
std::size_t utf16_units(std::string_view text);
// The longest start of valid UTF-8 `text` of at most `max_bytes` bytes that splits no character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Checks and normalises one profile field; false when its form is wrong.
bool valid_profile_field(const std::string& key, const nlohmann::json& value, std::string& out);

}  // namespace tolva::devserver
