'use strict';
// Two processes replace and read one file through the addon many times, each with
// several calls in flight, while the test process reads it too. Every read and every
// digest must be one complete version: never a torn, partial or missing file.

const path = require('node:path');
const {
  loadAddon, makeCloudHome, openContainer, versionSize, makeVersion, identify, sha256Hex,
  runChild, report,
} = require('./support');

const kWriters = 2;
const kRounds = 150;
const kMinSize = 4096;
const kMaxSize = 256 * 1024;

function versionOf(writer, seq) {
  return makeVersion(writer, seq, versionSize(writer, seq, kMinSize, kMaxSize));
}

// Child role: per round, one replacing write, two reads and one digest of the same file,
// all in flight together on the addon's worker threads.
async function churn(file, writer) {
  const addon = loadAddon();
  // Writer 0 is the test process's initial version.
  const knownDigests = new Set();
  for (let w = 0; w <= kWriters; w++) {
    for (let seq = 0; seq <= kRounds; seq++) knownDigests.add(sha256Hex(versionOf(w, seq)));
  }
  const problems = [];
  const counts = { writes: 0, reads: 0, digests: 0 };
  const note = (what) => { if (problems.length < 20) problems.push(what); };
  const readOnce = async () => {
    const found = identify(await addon.readFile(file));
    if (typeof found === 'string') note(`readFile: ${found}`);
    counts.reads++;
  };
  const digestOnce = async () => {
    const digest = await addon.sha256(file);
    if (!knownDigests.has(digest)) note(`sha256 gave ${digest}, the digest of no version`);
    counts.digests++;
  };
  for (let seq = 1; seq <= kRounds; seq++) {
    await Promise.all([
      addon.writeFile(file, versionOf(writer, seq)).then(() => counts.writes++),
      readOnce(),
      readOnce(),
      digestOnce(),
    ]);
  }
  report({ ...counts, problems });
}

if (process.argv[2] === 'churn') {
  churn(process.argv[3], Number(process.argv[4])).catch((error) => {
    report({ problems: [`unexpected rejection: ${error.code} ${error.message}`] });
    process.exitCode = 1;
  });
} else {
  const test = require('node:test');
  const assert = require('node:assert/strict');
  const fs = require('node:fs');

  test('two processes writing and reading one file never see a torn file', { timeout: 120_000 },
       async (t) => {
    makeCloudHome(t);
    const addon = loadAddon();
    const container = await openContainer(addon);
    const file = path.join(container, 'shared', 'document.bin');
    await addon.writeFile(file, versionOf(0, 0));

    const children = [];
    for (let writer = 1; writer <= kWriters; writer++) {
      children.push(runChild(t, __filename, ['churn', file, writer]).done);
    }
    // This process reads alongside the two children until they are done.
    let finished = false;
    const ownProblems = [];
    let ownReads = 0;
    const reading = (async () => {
      while (!finished) {
        const found = identify(await addon.readFile(file));
        if (typeof found === 'string' && ownProblems.length < 20) ownProblems.push(found);
        ownReads++;
      }
    })();
    const results = await Promise.all(children);
    finished = true;
    await reading;

    for (const [index, { code, records }] of results.entries()) {
      const summary = records.at(-1);
      assert.ok(summary, `child ${index + 1} reported nothing (exit ${code})`);
      assert.deepEqual(summary.problems, [], `child ${index + 1} saw torn or failed reads`);
      assert.equal(code, 0);
      assert.equal(summary.writes, kRounds);
      t.diagnostic(`child ${index + 1}: ${summary.writes} writes, ${summary.reads} reads, ` +
                   `${summary.digests} digests`);
    }
    assert.deepEqual(ownProblems, [], 'the test process saw torn reads');
    t.diagnostic(`test process: ${ownReads} reads`);

    const last = identify(fs.readFileSync(file));
    assert.equal(typeof last, 'object', `final content: ${last}`);
    assert.equal(last.seq, kRounds, 'the final content is one writer\'s last version');
    // Every write completed, so no temporary file may remain beside the target.
    assert.deepEqual(fs.readdirSync(path.dirname(file)), ['document.bin']);
  });
}
