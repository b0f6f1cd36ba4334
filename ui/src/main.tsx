import { render } from 'preact';
import { call } from './api';
import { fitServedWindow, shellInfo } from './bridge';
import { StudioChannel } from './channel';
import { ConsoleApp } from './components/app';
import { CaptionsWindow } from './components/captions';
import { Preview } from './components/preview';
import './styles.css';

const root = document.getElementById('app')!;
const shell = shellInfo();
if (!shell) {
  document.body.classList.add('standalone');
  render(<Preview />, root);
} else {
  fitServedWindow();
  const channel = new StudioChannel((command) => call('studio_command', { command }));
  if (shell.label === 'captions') {
    // A browser titles the window after its document.
    document.title = 'Parlox · 悬浮字幕';
    document.body.classList.add('captions-body');
    render(<CaptionsWindow channel={channel} />, root);
  } else {
    render(<ConsoleApp channel={channel} />, root);
  }
  channel.start();
}
