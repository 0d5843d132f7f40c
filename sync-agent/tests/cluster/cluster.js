'use strict';
// A hermetic Syncthing cluster on this machine: N devices, each with a private HOME and
// XDG folders, loopback-only addresses on free ports, discovery/relays/NAT/usage
// reporting off, and folders whose paths are containers under the device's cloud root.
// Also starts each device's orvo-sync-agent and the addon (in a child process with the
// device's environment). Every process is stopped by its id, whatever happens.
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const net = require('node:net');
const crypto = require('node:crypto');
const readline = require('node:readline');
const { spawn, execFile } = require('node:child_process');
const { startGroup, killGroup, isGone, childrenOf, track, untrack } = require('./processes');

const repoRoot = path.resolve(__dirname, '..', '..', '..');
const SYNCTHING = process.env.ORVO_SYNCTHING || 'syncthing';

function agentBinary() {
  const candidates = [
    process.env.ORVO_SYNC_AGENT,
    path.join(repoRoot, 'build', 'sync-agent', 'orvo-sync-agent'),
  ].filter(Boolean);
  return candidates.find((c) => fs.existsSync(c)) || null;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `promise`'s value, or `fallback` once `ms` passed; the timer never outlives it.
function within(promise, ms, fallback = null) {
  let timer;
  return Promise.race([promise, new Promise((r) => (timer = setTimeout(() => r(fallback), ms)))]).finally(() =>
    clearTimeout(timer));
}

// Polls `probe` until it returns a truthy value (which is returned) or the deadline
// passes (then throws, naming `what` and the last value seen).
async function waitFor(probe, { timeoutMs = 60000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() >= deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${seen})`);
    }
    await sleep(intervalMs);
  }
}

// Ports that were free a moment ago, all held at once so none repeats.
async function freePorts(n) {
  const servers = [];
  try {
    for (let i = 0; i < n; i++) {
      const s = net.createServer();
      await new Promise((resolve, reject) => {
        s.once('error', reject);
        s.listen(0, '127.0.0.1', resolve);
      });
      servers.push(s);
    }
    return servers.map((s) => s.address().port);
  } finally {
    await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  }
}

const xml = (s) =>
  String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// Every folder setting, written out: a hand-written config gets zero for what it omits
// (maxConflicts 0 would mean no conflict copies at all).
const FOLDER_DEFAULTS = {
  type: 'sendreceive',
  rescanIntervalS: 3600,
  fsWatcherEnabled: true,
  fsWatcherDelayS: 10,
  ignorePerms: false,
  autoNormalize: true,
  minDiskFree: { unit: '%', value: 1 },
  copiers: 0,
  pullerMaxPendingKiB: 0,
  hashers: 0,
  order: 'random',
  ignoreDelete: false,
  scanProgressIntervalS: 0,
  pullerPauseS: 0,
  maxConflicts: 10,
  disableSparseFiles: false,
  disableTempIndexes: false,
  paused: false,
  weakHashThresholdPct: 25,
  markerName: '.stfolder',
  copyOwnershipFromParent: false,
  modTimeWindowS: 0,
  maxConcurrentWrites: 2,
  disableFsync: false,
  blockPullOrder: 'standard',
  copyRangeMethod: 'standard',
  caseSensitiveFS: false,
  junctionsAsDirs: false,
};

function folderXml(folder, settings, folderPath, deviceIds) {
  const s = { ...FOLDER_DEFAULTS, ...settings };
  const elems = Object.keys(FOLDER_DEFAULTS)
    .filter((k) => !['type', 'rescanIntervalS', 'fsWatcherEnabled', 'fsWatcherDelayS', 'ignorePerms', 'autoNormalize'].includes(k))
    .map((k) =>
      k === 'minDiskFree'
        ? `      <minDiskFree unit="${xml(s.minDiskFree.unit)}">${xml(s.minDiskFree.value)}</minDiskFree>`
        : `      <${k}>${xml(s[k])}</${k}>`);
  return [
    `    <folder id="${xml(folder.id)}" label="${xml(folder.id)}" path="${xml(folderPath)}" type="${xml(s.type)}"` +
      ` rescanIntervalS="${s.rescanIntervalS}" fsWatcherEnabled="${s.fsWatcherEnabled}" fsWatcherDelayS="${s.fsWatcherDelayS}"` +
      ` ignorePerms="${s.ignorePerms}" autoNormalize="${s.autoNormalize}">`,
    '      <filesystemType>basic</filesystemType>',
    ...deviceIds.map((id) => `      <device id="${id}" introducedBy=""><encryptionPassword></encryptionPassword></device>`),
    '      <versioning><cleanupIntervalS>3600</cleanupIntervalS><fsPath></fsPath><fsType>basic</fsType></versioning>',
    ...elems,
    '    </folder>',
  ].join('\n');
}

function deviceXml(d) {
  return [
    `    <device id="${d.id}" name="${xml(d.name)}" compression="metadata" introducer="false" skipIntroductionRemovals="false" introducedBy="">`,
    `      <address>tcp://127.0.0.1:${d.listenPort}</address>`,
    '      <paused>false</paused>',
    '      <autoAcceptFolders>false</autoAcceptFolders>',
    '      <maxSendKbps>0</maxSendKbps>',
    '      <maxRecvKbps>0</maxRecvKbps>',
    '      <maxRequestKiB>0</maxRequestKiB>',
    '      <untrusted>false</untrusted>',
    '      <remoteGUIPort>0</remoteGUIPort>',
    '    </device>',
  ].join('\n');
}

function optionsXml(d) {
  const o = {
    listenAddress: `tcp://127.0.0.1:${d.listenPort}`,
    globalAnnounceServer: 'default',
    globalAnnounceEnabled: false,
    localAnnounceEnabled: false,
    localAnnouncePort: 21027,
    localAnnounceMCAddr: '[ff12::8384]:21027',
    maxSendKbps: 0,
    maxRecvKbps: 0,
    // A device that comes back dials its peers at once; the short interval only
    // matters when both ends were down.
    reconnectionIntervalS: 5,
    relaysEnabled: false,
    relayReconnectIntervalM: 10,
    startBrowser: false,
    natEnabled: false,
    natLeaseMinutes: 60,
    natRenewalMinutes: 30,
    natTimeoutSeconds: 10,
    urAccepted: -1,
    urSeen: 3,
    urUniqueID: '',
    urURL: 'https://127.0.0.1:1/',
    urPostInsecurely: false,
    urInitialDelayS: 1800,
    restartOnWakeup: false,
    autoUpgradeIntervalH: 0,
    upgradeToPreReleases: false,
    keepTemporariesH: 24,
    cacheIgnoredFiles: false,
    progressUpdateIntervalS: 5,
    limitBandwidthInLan: false,
    tempIndexMinBlocks: 10,
    trafficClass: 0,
    setLowPriority: false,
    maxFolderConcurrency: 0,
    crashReportingURL: 'https://127.0.0.1:1/',
    crashReportingEnabled: false,
    stunKeepaliveStartS: 0,
    stunKeepaliveMinS: 0,
    stunServer: '',
    databaseTuning: 'auto',
    maxConcurrentIncomingRequestKiB: 0,
    announceLANAddresses: false,
    sendFullIndexOnUpgrade: false,
    connectionLimitEnough: 0,
    connectionLimitMax: 0,
    insecureAllowOldTLSVersions: false,
  };
  return [
    '  <options>',
    ...Object.entries(o).map(([k, v]) => `    <${k}>${xml(v)}</${k}>`),
    '    <minHomeDiskFree unit="%">1</minHomeDiskFree>',
    '    <releasesURL>https://127.0.0.1:1/</releasesURL>',
    '    <overwriteRemoteDeviceNamesOnConnect>false</overwriteRemoteDeviceNamesOnConnect>',
    '  </options>',
  ].join('\n');
}

function run(cmd, args, opts) {
  return new Promise((resolve) => {
    execFile(cmd, args, { ...opts, maxBuffer: 16 << 20 }, (error, stdout, stderr) =>
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : null) : 0, signal: error?.signal ?? null, stdout, stderr }));
  });
}

// One device's addon in a child process; see addon-child.js.
class AddonProcess {
  constructor(env, logFile) {
    this.listeners = new Map();
    this.waiting = new Map();
    this.nextId = 1;
    this.child = spawn(process.execPath, [path.join(__dirname, 'addon-child.js')], {
      env,
      stdio: ['pipe', 'pipe', fs.openSync(logFile, 'a')],
    });
    this.exited = new Promise((r) => this.child.once('exit', r));
    this.ready = new Promise((resolve, reject) => {
      this._readyResolve = resolve;
      this.child.once('exit', (code) => reject(new Error(`addon process ended (${code}) before it was ready`)));
    });
    this.ready.catch(() => {});
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.ready) this._readyResolve();
      else if (msg.event) for (const fn of this.listeners.get(msg.event) || []) fn(msg.sub);
      else {
        const w = this.waiting.get(msg.id);
        this.waiting.delete(msg.id);
        if (msg.error) w.reject(Object.assign(new Error(msg.error.message), { code: msg.error.code }));
        else {
          const r = msg.result;
          w.resolve(r && typeof r === 'object' && typeof r.$b64 === 'string' ? Buffer.from(r.$b64, 'base64') : r);
        }
      }
    });
    this.child.once('exit', (code) => {
      for (const w of this.waiting.values()) w.reject(new Error(`addon process ended (${code})`));
      this.waiting.clear();
    });
  }

  call(op, ...args) {
    const id = this.nextId++;
    const wire = args.map((a) => (Buffer.isBuffer(a) || a instanceof Uint8Array ? { $b64: Buffer.from(a).toString('base64') } : a));
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, op, args: wire }) + '\n');
    });
  }

  on(event, fn) {
    if (!this.listeners.has(event)) this.listeners.set(event, []);
    this.listeners.get(event).push(fn);
  }

  async close() {
    this.child.stdin.end();
    const t = setTimeout(() => this.child.kill('SIGKILL'), 30000);
    await this.exited;
    clearTimeout(t);
  }
}

class Device {
  constructor(cluster, index, dir) {
    this.cluster = cluster;
    this.index = index;
    this.name = `device${index}`;
    this.dir = dir;
    const home = path.join(dir, 'home');
    this.env = {
      PATH: process.env.PATH || '/usr/bin:/bin',
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_STATE_HOME: path.join(home, '.local', 'state'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_RUNTIME_DIR: path.join(dir, 'run'),
      STHASHING: 'standard',
      STNOUPGRADE: '1',
      STNODEFAULTFOLDER: '1',
      LANG: 'C.UTF-8',
    };
    for (const k of ['UBSAN_OPTIONS', 'ORVO_ICLOUD_ADDON', 'TMPDIR']) {
      if (process.env[k]) this.env[k] = process.env[k];
    }
    // The sanitizer runtime preloaded for Node (the addon), and Node's own leaks let
    // through, must reach neither Syncthing nor the agent.
    this.addonEnv = { ...this.env };
    for (const k of ['LD_PRELOAD', 'ASAN_OPTIONS']) {
      if (process.env[k]) this.addonEnv[k] = process.env[k];
    }
    this.cloudRoot = path.join(this.env.XDG_DATA_HOME, 'CloudDocuments');
    this.stHome = path.join(this.env.XDG_STATE_HOME, 'syncthing');
    this.syncthingLog = path.join(dir, 'syncthing.log');
    this.agentLog = path.join(dir, 'agent.log');
    this.apiKey = crypto.randomBytes(24).toString('hex');
    this.syncthing = null;
    this.agent = null;
    this.addons = [];
    this.httpAgent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  }

  // A container (Syncthing folder path) under this device's cloud root.
  container(id) {
    return path.join(this.cloudRoot, id);
  }

  // A folder's path: a container under the cloud root, or (`outside`) a folder in HOME
  // that the agent must not serve.
  folderPath(f) {
    return f.outside ? path.join(this.env.HOME, f.id) : this.container(f.container || f.id);
  }

  // `Documents/<rel>` inside a container, where the live query looks.
  doc(container, rel) {
    return path.join(this.cloudRoot, container, 'Documents', rel);
  }

  async generate() {
    for (const k of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME']) {
      await fsp.mkdir(this.env[k], { recursive: true });
    }
    await fsp.mkdir(this.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    await fsp.chmod(this.env.XDG_RUNTIME_DIR, 0o700);
    await fsp.mkdir(this.cloudRoot, { recursive: true });
    const r = await run(SYNCTHING, ['generate', `--home=${this.stHome}`, '--no-default-folder', '--skip-port-probing'], { env: this.env });
    const m = /Device ID:\s*([A-Z0-9-]{63})/.exec(r.stdout + r.stderr);
    if (r.code !== 0 || !m) throw new Error(`syncthing generate failed (${r.code}): ${r.stdout}${r.stderr}`);
    this.id = m[1];
  }

  // A fresh device that knows no other (the cluster's `strangers`): Syncthing's own
  // generated config.xml, with its folder and device defaults, kept; only the GUI and
  // the options are replaced, so it listens on loopback alone and finds nobody.
  async writeStrangerConfig() {
    const file = path.join(this.stHome, 'config.xml');
    const generated = await fsp.readFile(file, 'utf8');
    const gui = [
      '  <gui enabled="true" tls="false" debugging="false">',
      `    <address>127.0.0.1:${this.guiPort}</address>`,
      `    <apikey>${this.apiKey}</apikey>`,
      '    <theme>default</theme>',
      '  </gui>',
    ].join('\n');
    const text = generated.replace(/ *<gui[\s\S]*?<\/gui>/, gui).replace(/ *<options>[\s\S]*?<\/options>/, optionsXml(this));
    if (/<folder id="[^"]/.test(text) || text === generated) throw new Error(`${this.name}: unexpected generated config.xml`);
    await fsp.writeFile(file, text);
  }

  // Writes config.xml: every device, this device's folders, GUI on its own port.
  async writeConfig() {
    if (this.cluster.strangers) return this.writeStrangerConfig();
    const c = this.cluster;
    const folders = c.folders
      .filter((f) => f.devices.includes(this.index))
      .map((f) => {
        const settings = { ...(f.settings || {}), ...((f.perDevice || {})[this.index] || {}) };
        return folderXml(f, settings, this.folderPath(f), f.devices.map((i) => c.devices[i].id));
      });
    const text = [
      '<configuration version="36">',
      ...folders,
      ...c.devices.map(deviceXml),
      '  <gui enabled="true" tls="false" debugging="false">',
      `    <address>127.0.0.1:${this.guiPort}</address>`,
      `    <apikey>${this.apiKey}</apikey>`,
      '    <theme>default</theme>',
      '  </gui>',
      '  <ldap></ldap>',
      optionsXml(this),
      '</configuration>',
      '',
    ].join('\n');
    await fsp.writeFile(path.join(this.stHome, 'config.xml'), text);
    for (const f of c.folders.filter((f) => f.devices.includes(this.index))) {
      await fsp.mkdir(path.join(this.folderPath(f), '.stfolder'), { recursive: true });
    }
  }

  // REST call; JSON in and out. Throws on a non-2xx answer.
  rest(method, urlPath, body, { timeoutMs = 120000 } = {}) {
    return new Promise((resolve, reject) => {
      const data = body === undefined ? null : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
      const req = http.request(
        {
          host: '127.0.0.1',
          port: this.guiPort,
          method,
          path: urlPath,
          agent: this.httpAgent,
          headers: { 'X-API-Key': this.apiKey, ...(data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {}) },
          timeout: timeoutMs,
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            if (res.statusCode < 200 || res.statusCode >= 300) {
              reject(Object.assign(new Error(`${method} ${urlPath}: ${res.statusCode} ${text.trim()}`), { status: res.statusCode }));
              return;
            }
            try {
              resolve(text ? JSON.parse(text) : null);
            } catch {
              resolve(text);
            }
          });
        });
      req.on('timeout', () => req.destroy(new Error(`${method} ${urlPath}: no answer`)));
      req.on('error', reject);
      if (data) req.write(data);
      req.end();
    });
  }

  get running() {
    return this.syncthing !== null;
  }

  // Starts `syncthing serve` (monitor + child) and waits until its REST API answers.
  async startSyncthing({ timeoutMs = 60000 } = {}) {
    if (this.syncthing) throw new Error(`${this.name}: Syncthing already running`);
    const g = startGroup(SYNCTHING, ['serve', '--no-browser', `--home=${this.stHome}`], {
      env: this.env,
      logFile: this.syncthingLog,
      cwd: this.env.HOME,
    });
    this.syncthing = g;
    let ended = false;
    g.exited.then(() => (ended = true));
    await waitFor(async () => {
      if (ended) throw Object.assign(new Error(`${this.name}: syncthing ended at start; see ${this.syncthingLog}`), { fatal: true });
      const s = await this.rest('GET', '/rest/system/status', undefined, { timeoutMs: 5000 });
      return s && s.myID === this.id && s;
    }, { timeoutMs, what: `${this.name}'s REST API` }).catch((err) => {
      if (ended) throw new Error(`${this.name}: syncthing ended at start; see ${this.syncthingLog}:\n${tail(this.syncthingLog)}`);
      throw err;
    });
    const status = await this.rest('GET', '/rest/system/status');
    this.syncthingChild = status.pid && status.pid !== g.pid ? status.pid : childrenOf(g.pid)[0] || null;
  }

  // Stops Syncthing gracefully (SIGTERM to the monitor), waits for monitor and child,
  // and kills the group when that takes too long.
  async stopSyncthing({ signal = 'SIGTERM', timeoutMs = 30000 } = {}) {
    const g = this.syncthing;
    if (!g) return;
    const child = this.syncthingChild;
    killGroup(g.pid, 0) && process.kill(g.pid, signal);
    let done = await within(g.exited.then(() => true), timeoutMs, false);
    if (done && child) {
      done = await waitFor(() => isGone(child), { timeoutMs, what: 'syncthing child to end' }).catch(() => false);
    }
    if (!done) {
      killGroup(g.pid, 'SIGKILL');
      await g.exited;
      if (child) await waitFor(() => isGone(child), { timeoutMs, what: 'killed syncthing child to end' });
    }
    untrack(g.pid);
    this.syncthing = null;
    this.syncthingChild = null;
    this.httpAgent.destroy();
    this.httpAgent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  }

  async connectedPeers() {
    const c = await this.rest('GET', '/rest/system/connections');
    return Object.entries(c.connections || {})
      .filter(([, v]) => v.connected)
      .map(([id]) => id);
  }

  // Waits until this device is connected to each of `others` (devices).
  async waitConnected(others, { timeoutMs = 60000 } = {}) {
    const ids = others.map((d) => d.id);
    await waitFor(async () => {
      const up = await this.connectedPeers();
      return ids.every((id) => up.includes(id));
    }, { timeoutMs, what: `${this.name} connected to ${others.map((d) => d.name).join(', ')}` });
  }

  async waitDisconnected(other, { timeoutMs = 60000 } = {}) {
    await waitFor(async () => !(await this.connectedPeers()).includes(other.id), {
      timeoutMs,
      what: `${this.name} to see ${other.name} disconnected`,
    });
  }

  // Folder idle with nothing left to pull.
  async waitIdle(folder, { timeoutMs = 120000 } = {}) {
    await waitFor(async () => {
      const s = await this.rest('GET', `/rest/db/status?folder=${encodeURIComponent(folder)}`);
      return s.state === 'idle' && s.needTotalItems === 0 && s;
    }, { timeoutMs, what: `${this.name}'s folder ${folder} idle` });
  }

  scan(folder, sub) {
    const q = `folder=${encodeURIComponent(folder)}` + (sub ? `&sub=${encodeURIComponent(sub)}` : '');
    return this.rest('POST', `/rest/db/scan?${q}`);
  }

  fileInfo(folder, rel) {
    return this.rest('GET', `/rest/db/file?folder=${encodeURIComponent(folder)}&file=${encodeURIComponent(rel)}`);
  }

  // The agent: `orvo-sync-agent run --syncthing-home DIR` with this device's environment.
  startAgent({ args = [] } = {}) {
    if (this.agent) throw new Error(`${this.name}: agent already running`);
    const bin = agentBinary();
    if (!bin) throw new Error('orvo-sync-agent is not built (set ORVO_SYNC_AGENT)');
    fs.appendFileSync(this.agentLog, `--- start ${new Date().toISOString()}\n`);
    this.agentLogStart = fs.statSync(this.agentLog).size;
    this.agent = startGroup(bin, ['run', '--syncthing-home', this.stHome, ...args], {
      env: this.env,
      logFile: this.agentLog,
      cwd: this.env.HOME,
    });
    return this.agent;
  }

  // SIGTERM and wait; returns the exit ({code, signal}). Kills after the deadline.
  async stopAgent({ timeoutMs = 30000 } = {}) {
    const g = this.agent;
    if (!g) return null;
    try {
      process.kill(g.pid, 'SIGTERM');
    } catch {
      // already ended
    }
    let result = await within(g.exited, timeoutMs, null);
    if (!result) {
      killGroup(g.pid, 'SIGKILL');
      await g.exited;
      result = { code: null, signal: 'SIGKILL', timedOut: true };
    }
    killGroup(g.pid, 'SIGKILL');
    untrack(g.pid);
    this.agent = null;
    return result;
  }

  // kill -9 of the agent (and anything it started).
  async killAgent() {
    const g = this.agent;
    if (!g) return;
    killGroup(g.pid, 'SIGKILL');
    await g.exited;
    untrack(g.pid);
    this.agent = null;
  }

  // One-shot agent command, e.g. ['evict', path]: {code, signal, stdout, stderr}.
  async runAgent(args, { timeoutMs = 120000 } = {}) {
    const bin = agentBinary();
    if (!bin) throw new Error('orvo-sync-agent is not built (set ORVO_SYNC_AGENT)');
    const child = spawn(bin, [...args], { env: this.env, cwd: this.env.HOME, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    track(child.pid);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => (stdout += c));
    child.stderr.on('data', (c) => (stderr += c));
    const timer = setTimeout(() => killGroup(child.pid, 'SIGKILL'), timeoutMs);
    const [code, signal] = await new Promise((r) => child.once('close', (c, s) => r([c, s])));
    clearTimeout(timer);
    untrack(child.pid);
    return { code, signal, stdout, stderr, child };
  }

  // Starts a one-shot agent command and hands back its process, for killing it midway.
  spawnAgent(args) {
    const bin = agentBinary();
    if (!bin) throw new Error('orvo-sync-agent is not built (set ORVO_SYNC_AGENT)');
    const g = startGroup(bin, args, { env: this.env, logFile: this.agentLog, cwd: this.env.HOME });
    return g;
  }

  // Waits until the running agent says it has been through every served folder once
  // since it started (its "reconciled" line).
  async waitAgentReconciled({ timeoutMs = 120000 } = {}) {
    await waitFor(() => /reconciled/.test(this.agentOutput(this.agentLogStart)), {
      timeoutMs,
      what: `${this.name}'s agent to reconcile after its start`,
    });
  }

  // Agent output written since `offset` (a length of agentLog taken earlier).
  agentOutput(offset = 0) {
    try {
      return fs.readFileSync(this.agentLog, 'utf8').slice(offset);
    } catch {
      return '';
    }
  }

  async addon() {
    const a = new AddonProcess(this.addonEnv, path.join(this.dir, 'addon.log'));
    this.addons.push(a);
    await waitFor(() => a.ready.then(() => true), { timeoutMs: 60000, what: `${this.name}'s addon process` });
    return a;
  }
}

function tail(file, lines = 30) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').slice(-lines).join('\n');
  } catch {
    return '';
  }
}

class Cluster {
  // options: devices (count), folders: [{ id, container?, devices: [indices], settings?,
  // perDevice?: {index: settings} }], start (default true: Syncthing on every device,
  // connected), agents (default false: start every device's agent too), strangers
  // (default false: devices that know no other and share nothing; start them yourself).
  static async start(options) {
    const c = new Cluster(options);
    try {
      await c.setUp();
      if (options.start !== false) await c.startAll({ agents: !!options.agents });
    } catch (err) {
      await c.stop({ keep: true });
      throw err;
    }
    return c;
  }

  constructor({ devices = 2, folders = [], strangers = false } = {}) {
    this.folders = folders;
    this.strangers = strangers;
    this.base = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'orvo-cluster-'));
    this.devices = Array.from({ length: devices }, (_, i) => new Device(this, i, path.join(this.base, `d${i}`)));
  }

  device(i) {
    return this.devices[i];
  }

  async setUp() {
    const ports = await freePorts(this.devices.length * 2);
    this.devices.forEach((d, i) => {
      d.listenPort = ports[2 * i];
      d.guiPort = ports[2 * i + 1];
    });
    await Promise.all(this.devices.map((d) => d.generate()));
    await Promise.all(this.devices.map((d) => d.writeConfig()));
  }

  async startAll({ agents = false } = {}) {
    await Promise.all(this.devices.map((d) => d.startSyncthing()));
    await this.waitAllConnected();
    if (agents) for (const d of this.devices) d.startAgent();
  }

  // Every running device connected to every other running device.
  async waitAllConnected() {
    const up = this.devices.filter((d) => d.running);
    await Promise.all(up.map((d) => d.waitConnected(up.filter((o) => o !== d))));
  }

  // Stops everything by process id; removes the folders unless `keep` (or
  // ORVO_KEEP_CLUSTER=1) so a failure can be looked at.
  async stop({ keep = false } = {}) {
    for (const d of this.devices) {
      await Promise.all(d.addons.map((a) => a.close()));
      d.addons = [];
      await d.stopAgent().catch(() => {});
    }
    await Promise.all(this.devices.map((d) => d.stopSyncthing().catch(() => {})));
    for (const d of this.devices) d.httpAgent.destroy();
    if (keep || process.env.ORVO_KEEP_CLUSTER === '1') {
      process.stderr.write(`cluster folders kept in ${this.base}\n`);
      return;
    }
    await fsp.rm(this.base, { recursive: true, force: true, maxRetries: 5 });
  }
}

module.exports = { Cluster, Device, waitFor, sleep, within, agentBinary, freePorts, tail };
