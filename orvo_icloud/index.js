'use strict';
// Loads the built addon: the one named by ORVO_ICLOUD_ADDON (tests, sanitizer builds),
// else the repository's build (build/orvo_icloud/), else this package's own build
// output made by `npm install` (build/orvo_icloud.node).
const fs = require('node:fs');
const path = require('node:path');

const candidates = [
  process.env.ORVO_ICLOUD_ADDON,
  path.join(__dirname, '..', 'build', 'orvo_icloud', 'orvo_icloud.node'),
  path.join(__dirname, 'build', 'orvo_icloud.node'),
].filter(Boolean);

const found = candidates.find((candidate) => fs.existsSync(candidate));
if (!found) {
  throw new Error(
    `orvo_icloud: the native addon is not built (looked for ${candidates.join(', ')}); ` +
      'run `npm install` in the package folder or build the repository with CMake');
}

module.exports = require(found);
