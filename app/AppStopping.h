#pragma once

namespace App {

/// The reason a call, a request or a wait gets when the app stops under it.
inline constexpr const char* kAppStopping = "app is stopping";

} // namespace App
