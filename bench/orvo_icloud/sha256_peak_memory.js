'use strict';
// Started by run.js in a fresh process: hashes one file through the addon and prints how
// much the process's peak resident set grew while it did, as one JSON line. A fresh
// process keeps the other benchmarks' buffers out of the reading.

const { loadAddon } = require('./environment');
const { peakRss, seconds } = require('./measure');

async function main(file) {
  const addon = loadAddon();
  await addon.sha256(__filename);  // loads and warms everything the call path needs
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
