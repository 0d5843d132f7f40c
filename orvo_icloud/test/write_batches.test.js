'use strict';
// Many writeFile calls in flight at once: they are finished together in batches that share
// their folders' flushes, each promise settling on its own write's outcome.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { execFileSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { addon, cloudFolder, localFolder, rejection, hiddenLeftovers } = require('./helpers');

const addonPath = path.join(__dirname, '..');
const contentOf = (name) => Buffer.from(`content of ${name}\n`.repeat(50));

test('writes at once into several folders each land whole; a failed one fails alone', async () => {
  const local = localFolder();
  const cloud = await cloudFolder();
  const inTheWay = path.join(local, 'folder-in-the-way');
  fs.mkdirSync(inTheWay);
  fs.writeFileSync(path.join(inTheWay, 'inside'), 'kept');
  const targets = [
    ...Array.from({ length: 100 }, (_, i) => path.join(local, `f${i}`)),
    ...Array.from({ length: 30 }, (_, i) => path.join(cloud, 'sub', `g${i}`)),
  ];
  const writes = targets.map((target) => addon.writeFile(target, contentOf(target)));
  // The same target written twice in the same batch: one content wins whole.
  const twice = path.join(local, 'twice');
  const both = [addon.writeFile(twice, Buffer.from('first')), addon.writeFile(twice, Buffer.from('second'))];
  const failed = assert.rejects(addon.writeFile(inTheWay, Buffer.from('data')), rejection('io'));
  await Promise.all([...writes, ...both, failed]);
  for (const target of targets) assert.ok(fs.readFileSync(target).equals(contentOf(target)), target);
  assert.ok(['first', 'second'].includes(fs.readFileSync(twice, 'utf8')));
  assert.equal(fs.readFileSync(path.join(inTheWay, 'inside'), 'utf8'), 'kept');
  for (const dir of [local, cloud, path.join(cloud, 'sub')]) assert.deepEqual(hiddenLeftovers(dir), []);
});

test('a process that only starts writes lives until every one of them is settled', () => {
  const dir = localFolder();
  const script = `
    const addon = require(${JSON.stringify(addonPath)});
    let settled = 0;
    for (let i = 0; i < 50; i++) {
      addon.writeFile(${JSON.stringify(dir)} + '/f' + i, Buffer.from('x' + i)).then(() => ++settled);
    }
    process.on('exit', () => process.stdout.write(String(settled)));
  `;
  const settled = execFileSync(process.execPath, ['-e', script], { timeout: 60000, encoding: 'utf8' });
  assert.equal(settled, '50');
  for (let i = 0; i < 50; i++) assert.equal(fs.readFileSync(path.join(dir, `f${i}`), 'utf8'), `x${i}`);
  assert.deepEqual(hiddenLeftovers(dir), []);
});

function threadCount() {
  return Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);
}

test('workers ended while their writes are in flight leave no thread, lock or file behind', async () => {
  const dir = localFolder();
  const worker = `
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.addon);
    for (let i = 0; i < 40; i++) addon.writeFile(workerData.dir + '/f' + (i % 10), Buffer.from('w' + i));
    parentPort.postMessage('writing');
  `;
  const cycle = () => new Promise((resolve, reject) => {
    const thread = new Worker(worker, { eval: true, workerData: { addon: addonPath, dir } });
    thread.once('error', reject);
    thread.once('message', () => thread.terminate().then(resolve, reject));
  });
  await cycle();  // the runtime's own threads for workers, started once
  const before = threadCount();
  for (let i = 0; i < 20; ++i) await cycle();
  // A committer thread left running by each ended worker would show here.
  const deadline = Date.now() + 30000;
  while (threadCount() > before && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.ok(threadCount() <= before, `threads: ${before} before, ${threadCount()} after`);
  // Every lock was let go: the same targets can be written again at once.
  await Promise.all(Array.from({ length: 10 }, (_, i) => addon.writeFile(path.join(dir, `f${i}`), Buffer.from('main'))));
  for (let i = 0; i < 10; i++) assert.equal(fs.readFileSync(path.join(dir, `f${i}`), 'utf8'), 'main');
  assert.deepEqual(hiddenLeftovers(dir), []);
});
