'use strict';
// Started by run.js in a fresh process: hashes one file through the addon and prints how
// much the process's peak resident set grew while it did, as one JSON line. A fresh
// process keeps the other benchmarks' buffers out of the reading.

const { loadAddon } = require('./environment');
const { peakRss, seconds } = require('./measure');

async function main(file) {
  // The addon is loaded first; the first sha256 of the process is measured, so any
  // one-time set-up of the digest code counts against it too.
  const addon = loadAddon();
  addon.isSignedIn();
  const before = peakRss();
  let digest;
  const elapsed = await seconds(async () => { digest = await addon.sha256(file); });
  const after = peakRss();
  process.stdout.write(JSON.stringify({ before, after, elapsed, digest }) + '\n');
}

main(process.argv[2]).catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exitCode = 1;
});
