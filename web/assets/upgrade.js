// The upgrade tab ("升级中心"). Its markup is in index.html; the controller is still
// to come: initUpgrade installs it (its 500 ms upgrade_status poll, the automatic
// update check and install).
import { platform } from "./backend.js";
import { $, setText } from "./dom.js";

let context = null;

export function initUpgrade(shared) {
  context = shared;
  // The manifest URL in effect, when the window names one.
  if (platform.manifestUrl) setText($("up-manifest-url"), platform.manifestUrl);
}
