'use strict';
// Loads the native addon, the first that is there of:
//   1. the file named by ORVO_ICLOUD_ADDON (tests, sanitizer builds);
//   2. the repository's build (build/orvo_icloud/orvo_icloud.node beside this folder);
//   3. this package's own build from source (`npm run build`: build/orvo_icloud.node);
//   4. the binary this package carries for the machine's platform
//      (prebuilds/linux-x64/orvo_icloud.node), when the machine can run it.
// When there is none, or the one found cannot be loaded, requiring this module throws an
// Error that says how to build the addon from source; nothing is loaded that cannot run.
const fs = require('node:fs');
const path = require('node:path');

const buildCommand = 'npm run build';

// The prebuilt binaries are built on Debian against glibc; musl's loader cannot run them.
function runsGlibcBinaries() {
  try {
    return Boolean(process.report.getReport().header.glibcVersionRuntime);
  } catch {
    return false;
  }
}

function prebuiltFor(platform, arch) {
  const file = path.join(__dirname, 'prebuilds', `${platform}-${arch}`, 'orvo_icloud.node');
  if (!fs.existsSync(file)) return null;
  if (platform === 'linux' && !runsGlibcBinaries()) return null;
  return file;
}

function buildAdvice() {
  return `build it from source with \`${buildCommand}\` in ${__dirname} ` +
    '(needs cmake, a C++20 compiler, the development files of OpenSSL, ICU\'s headers and Node-API headers)';
}

function locate() {
  const builds = [
    process.env.ORVO_ICLOUD_ADDON,
    path.join(__dirname, '..', 'build', 'orvo_icloud', 'orvo_icloud.node'),
    path.join(__dirname, 'build', 'orvo_icloud.node'),
  ].filter(Boolean);
  const built = builds.find((candidate) => fs.existsSync(candidate));
  if (built) return built;
  const prebuilt = prebuiltFor(process.platform, process.arch);
  if (prebuilt) return prebuilt;
  const carried = fs.existsSync(path.join(__dirname, 'prebuilds'))
    ? fs.readdirSync(path.join(__dirname, 'prebuilds')).join(', ') : 'none';
  throw new Error(
    `orvo_icloud: no native addon fits ${process.platform}-${process.arch} ` +
      `(prebuilt binaries in this package: ${carried || 'none'}; no build found at ${builds.join(', ')}); ` +
      buildAdvice());
}

const found = locate();
try {
  module.exports = require(found);
} catch (error) {
  throw new Error(`orvo_icloud: the native addon ${found} could not be loaded (${error.message}); ` +
    buildAdvice(), { cause: error });
}
