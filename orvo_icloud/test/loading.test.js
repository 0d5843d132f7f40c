'use strict';
// How index.js picks the binary in an installed package: a build wins over the prebuilt
// binary, the prebuilt loads only on a machine that can run it, and anything else is a
// thrown Error that names the build-from-source command, never a crash. Each case runs
// a fresh Node on a copy of the package, with the platform it reports faked.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = process.env.ORVO_ICLOUD_ADDON;
const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-icloud-loading-'));
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));

// Before index.js runs: the platform, architecture and C library the case names.
const fake = path.join(base, 'fake-platform.js');
fs.writeFileSync(fake, `
  const [platform, arch, libc] = process.env.FAKE_PLATFORM.split('-');
  Object.defineProperty(process, 'platform', { value: platform });
  Object.defineProperty(process, 'arch', { value: arch });
  const real = process.report.getReport.bind(process.report);
  process.report.getReport = () => {
    const report = real();
    if (libc === 'musl') delete report.header.glibcVersionRuntime;
    return report;
  };
`);

let counter = 0;
function packageWith({ prebuilt, build }) {
  const dir = path.join(base, `case-${++counter}`, 'node_modules', 'orvo_icloud');
  fs.mkdirSync(path.join(dir, 'prebuilds', 'linux-x64'), { recursive: true });
  fs.copyFileSync(path.join(__dirname, '..', 'index.js'), path.join(dir, 'index.js'));
  const binary = path.join(dir, 'prebuilds', 'linux-x64', 'orvo_icloud.node');
  if (prebuilt === 'real') fs.copyFileSync(addon, binary);
  if (prebuilt === 'corrupt') fs.writeFileSync(binary, '\x7fELF not really');
  if (build) {
    fs.mkdirSync(path.join(dir, 'build'));
    fs.copyFileSync(addon, path.join(dir, 'build', 'orvo_icloud.node'));
  }
  return dir;
}

function load(dir, platform, env = {}) {
  const script = `
    const fs = require('node:fs');
    try {
      const addon = require(${JSON.stringify(dir)});
      const loaded = process.report.getReport().sharedObjects.filter((f) => f.endsWith('.node'));
      console.log(JSON.stringify({ functions: Object.keys(addon).length, loaded: loaded.map((f) => fs.realpathSync(f)) }));
    } catch (error) {
      console.log(JSON.stringify({ error: error.message }));
    }`;
  const childEnv = { ...process.env, FAKE_PLATFORM: platform, ...env };
  if (!('ORVO_ICLOUD_ADDON' in env)) delete childEnv.ORVO_ICLOUD_ADDON;
  const run = spawnSync(process.execPath, ['-r', fake, '-e', script], { env: childEnv, encoding: 'utf8' });
  assert.equal(run.signal, null, `no crash: ${run.stderr}`);
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test('the prebuilt binary loads where it fits, and only there', { skip: !addon }, () => {
  const cases = [
    { platform: 'linux-x64-glibc', prebuilt: 'real', loads: 'prebuilds' },
    { platform: 'linux-x64-glibc', prebuilt: 'real', build: true, loads: 'build' },
    { platform: 'linux-arm64-glibc', prebuilt: 'real', build: true, loads: 'build' },
    { platform: 'linux-arm64-glibc', prebuilt: 'real', fails: /no native addon fits linux-arm64/ },
    { platform: 'darwin-arm64-none', prebuilt: 'real', fails: /no native addon fits darwin-arm64/ },
    { platform: 'linux-x64-musl', prebuilt: 'real', fails: /no native addon fits linux-x64/ },
    { platform: 'linux-x64-glibc', prebuilt: 'corrupt', fails: /could not be loaded/ },
  ];
  for (const c of cases) {
    const dir = packageWith(c);
    const result = load(dir, c.platform);
    const name = JSON.stringify(c);
    if (c.fails) {
      assert.match(result.error ?? '', c.fails, name);
      assert.match(result.error, /`npm run build`/, name);
    } else {
      assert.equal(result.functions, 13, name);
      const expected = c.loads === 'build' ? path.join(dir, 'build', 'orvo_icloud.node')
        : path.join(dir, 'prebuilds', 'linux-x64', 'orvo_icloud.node');
      assert.deepEqual(result.loaded, [fs.realpathSync(expected)], name);
    }
  }
});

test('ORVO_ICLOUD_ADDON wins over the package\'s own binaries', { skip: !addon }, () => {
  const dir = packageWith({ prebuilt: 'corrupt', build: false });
  const result = load(dir, 'linux-x64-glibc', { ORVO_ICLOUD_ADDON: addon });
  assert.deepEqual(result.loaded, [fs.realpathSync(addon)]);
});
