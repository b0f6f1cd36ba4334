import { execFileSync } from 'node:child_process';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { COMMAND_NAMES, STUDIO_ACTION_NAMES } from '../../src/api';
import { installFakeShell } from '../page/fakeShell';

// The command surface is written down in the program's command table and studio, in the
// page's API module and in the page tests' scripted shell: all three must name the same
// commands and actions.
const page = { commands: [...COMMAND_NAMES].sort(), actions: [...STUDIO_ACTION_NAMES].sort() };

afterEach(() => vi.unstubAllGlobals());

describe('the command surface', () => {
  it('is the same in the API module and the scripted shell', () => {
    vi.stubGlobal('window', {});
    installFakeShell({ label: 'main', platform: 'linux' });
    const { commands, actions } = window.__shell.surface;
    expect({ commands: [...commands].sort(), actions: [...actions].sort() }).toEqual(page);
  });

  // CTest gives the program that prints the program's own lists.
  const printer = process.env.PARLOX_COMMAND_SURFACE;
  it.skipIf(!printer)('is the same in the API module and the program', () => {
    const program = JSON.parse(execFileSync(printer!, { encoding: 'utf8' })) as { commands: string[]; actions: string[] };
    expect({ commands: [...program.commands].sort(), actions: [...program.actions].sort() }).toEqual(page);
  });
});
