// The real program for the journeys: `parlox --browser` served to Playwright's Chromium, on
// the simulated cloud services of the demo (parlox-demo-services) and a sound server of its
// own whose microphone plays the demo recording whenever the program records it
// (scripts/demo-mic). The program's windows are opened by a script that writes each address
// to a file; its file dialogs are answered by a script that names a file in the test's folder.
import { type ChildProcess, spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const programPath = process.env.PARLOX;
const demoServicesPath = process.env.PARLOX_DEMO_SERVICES;
const sourceDir = process.env.PARLOX_SOURCE_DIR ?? join(import.meta.dirname, '../../..');
export const artefactsDir = process.env.PARLOX_ARTEFACTS ?? tmpdir();

// Everything the journeys need is there: the program, the simulators and a sound server.
export const available = Boolean(programPath && demoServicesPath && process.env.PARLOX_TEST_PULSE);

async function until<T>(what: string, probe: () => Promise<T | undefined>, limit = 30_000): Promise<T> {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function ended(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

async function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await ended(child);
}

async function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

// A PulseAudio server with only the test's microphone and virtual cable.
class SoundServer {
  private constructor(
    private readonly daemon: ChildProcess,
    readonly address: string,
  ) {}

  static async start(dir: string): Promise<SoundServer> {
    await mkdir(join(dir, 'home/.config/pulse'), { recursive: true });
    await mkdir(join(dir, 'run'), { recursive: true, mode: 0o700 });
    await writeFile(join(dir, 'home/.config/pulse/daemon.conf'), 'default-sample-rate = 48000\nalternate-sample-rate = 48000\n');
    const socket = join(dir, 'native');
    await writeFile(
      join(dir, 'default.pa'),
      [
        `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
        'load-module module-null-sink sink_name=parlox_cable rate=48000 sink_properties=device.description="CABLE\\ Input\\ (VB-Audio\\ Virtual\\ Cable)"',
        'load-module module-null-sink sink_name=parlox_mic_feed rate=48000 sink_properties=device.description="Feed"',
        'load-module module-remap-source source_name=parlox_mic master=parlox_mic_feed.monitor source_properties=device.description="Parlox\\ Test\\ Microphone"',
        '',
      ].join('\n'),
    );
    const daemon = spawn(
      'pulseaudio',
      ['--daemonize=no', '--system=no', '--disallow-exit', '--exit-idle-time=-1', '--disable-shm=yes', '-n', '-F', join(dir, 'default.pa')],
      {
        stdio: 'ignore',
        // Off the session bus, where the suite's own sound server owns PulseAudio's name.
        env: {
          ...process.env,
          DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'no-bus')}`,
          HOME: join(dir, 'home'),
          XDG_RUNTIME_DIR: join(dir, 'run'),
          PULSE_RUNTIME_PATH: join(dir, 'run'),
        },
      },
    );
    const server = new SoundServer(daemon, `unix:${socket}`);
    await until('the sound server', async () => ((await server.run('pactl', ['info'])) === 0 ? true : undefined));
    return server;
  }

  env(): NodeJS.ProcessEnv {
    return { ...process.env, PULSE_SERVER: this.address };
  }

  run(command: string, args: string[]): Promise<number | null> {
    return ended(spawn(command, args, { stdio: 'ignore', env: this.env() }));
  }

  stop(): Promise<void> {
    return stop(this.daemon);
  }
}

// One program start; the folders, the simulators and the sound server outlive it.
export class Console {
  private constructor(
    private readonly child: ChildProcess,
    private readonly windowsFile: string,
  ) {}

  static async start(world: World): Promise<Console> {
    await writeFile(world.windowsFile, '');
    const child = spawn(programPath!, ['--browser-command', world.openScript, '--dialog-command', world.dialogScript], {
      stdio: ['ignore', 'inherit', 'inherit'],
      env: world.programEnv(),
    });
    const started = new Console(child, world.windowsFile);
    await started.address('main');
    return started;
  }

  // The address of the newest window the program asked for with this label.
  async address(label: string, newerThan?: string): Promise<string> {
    return until(`the ${label} window's address`, async () => {
      const lines = (await readFile(this.windowsFile, 'utf8'))
        .split('\n')
        .filter((line) => line && new URL(line).searchParams.get('label') === label);
      const newest = lines.at(-1);
      return newest && newest !== newerThan ? newest : undefined;
    });
  }

  exited(limit = 20_000): Promise<number | null> {
    return Promise.race([
      ended(this.child),
      new Promise<null>((_, reject) => setTimeout(() => reject(new Error('the program did not end')), limit)),
    ]);
  }

  stop(): Promise<void> {
    return stop(this.child);
  }
}

// The folders, the simulated services and the sound server of a group of journeys.
export class World {
  private services: ChildProcess | undefined;
  private microphone: ChildProcess | undefined;

  private constructor(
    readonly dir: string,
    private readonly sound: SoundServer,
  ) {}

  get windowsFile(): string {
    return join(this.dir, 'windows.txt');
  }
  get openScript(): string {
    return join(this.dir, 'open-window');
  }
  get dialogScript(): string {
    return join(this.dir, 'dialog');
  }
  get exportsDir(): string {
    return join(this.dir, 'exports');
  }
  get configDir(): string {
    return join(this.dir, 'config/com.parlox.app');
  }

  static async make(): Promise<World> {
    const dir = await mkdtemp(join(tmpdir(), 'parlox-journeys-'));
    const world = new World(dir, await SoundServer.start(join(dir, 'sound')));
    await mkdir(world.configDir, { recursive: true });
    await mkdir(world.exportsDir);
    await writeFile(world.openScript, `#!/bin/sh\necho "$1" >> '${world.windowsFile}'\n`);
    await writeFile(world.dialogScript, `#!/bin/sh\n[ "$1" = save ] && echo '${world.exportsDir}'/"$2"\nexit 0\n`);
    await chmod(world.openScript, 0o755);
    await chmod(world.dialogScript, 0o755);
    // The console's origin, and with it the page's local storage, is the same at every start
    // while its port is: a port of this test's own, so no other test's start takes it.
    await writeFile(
      join(world.configDir, 'overlay.json'),
      JSON.stringify({ token: '0123456789abcdef0123456789abcdef', port: await freePort() }),
    );
    await world.startServices();
    world.microphone = spawn(
      join(sourceDir, 'scripts/demo-mic'),
      ['parlox_mic', 'parlox_mic_feed', join(sourceDir, 'assets/demo/welcome.wav')],
      {
        stdio: 'ignore',
        env: world.sound.env(),
      },
    );
    return world;
  }

  async startServices(): Promise<void> {
    const config = join(this.dir, 'config.json');
    await rm(config, { force: true });
    this.services = spawn(demoServicesPath!, [config], { stdio: 'ignore' });
    await until('the simulated services', async () => ((await readFile(config, 'utf8')).length > 0 ? true : undefined));
  }

  // The cloud goes away: every service refuses from now on.
  stopServices(): Promise<void> {
    return stop(this.services);
  }

  programEnv(): NodeJS.ProcessEnv {
    const env: NodeJS.ProcessEnv = {
      ...this.sound.env(),
      HOME: this.dir,
      XDG_CONFIG_HOME: join(this.dir, 'config'),
      XDG_DATA_HOME: join(this.dir, 'data'),
      ZMV_CONFIG: join(this.dir, 'config.json'),
    };
    // No display: the page is the browser's, and no dialog or global key is wanted.
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    return env;
  }

  async close(): Promise<void> {
    await stop(this.microphone);
    await this.stopServices();
    await this.sound.stop();
    await rm(this.dir, { recursive: true, force: true });
  }
}
