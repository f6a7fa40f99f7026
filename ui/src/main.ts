// A small page that shows the shell at work until the full interface replaces it: the
// answer of one real command, the refusal of an unknown one, and the last event received.
import './style.css';
import { invoke, isDesktopShell, listen } from './shell';

const UNKNOWN_COMMAND = 'shell_check_unknown_command';
const WATCHED_EVENTS = ['media_task_event', 'single-instance'];

function row(list: HTMLElement, label: string, id: string): HTMLElement {
  const dt = document.createElement('dt');
  dt.textContent = label;
  const dd = document.createElement('dd');
  dd.id = id;
  dd.textContent = '…';
  list.append(dt, dd);
  return dd;
}

function show(target: HTMLElement, state: 'ok' | 'error', text: string): void {
  target.dataset.state = state;
  target.textContent = text;
}

async function showCall(target: HTMLElement, cmd: string): Promise<void> {
  try {
    show(target, 'ok', JSON.stringify(await invoke(cmd)));
  } catch (failure) {
    show(target, 'error', failure instanceof Error ? failure.message : String(failure));
  }
}

function render(root: HTMLElement): void {
  const page = document.createElement('main');
  page.className = 'shell-check';
  const header = document.createElement('header');
  const logo = document.createElement('img');
  logo.src = './logo.png';
  logo.alt = '';
  const title = document.createElement('h1');
  title.textContent = 'Nolu kits';
  const version = document.createElement('span');
  version.className = 'version';
  version.id = 'app-version';
  header.append(logo, title, version);
  const list = document.createElement('dl');
  page.append(header, list);
  root.replaceChildren(page);

  const hardware = row(list, 'check_hardware_acceleration', 'hardware-answer');
  const unknown = row(list, UNKNOWN_COMMAND, 'unknown-answer');
  const lastEvent = row(list, 'last event', 'event-answer');
  show(lastEvent, 'ok', isDesktopShell() ? 'none yet' : 'not inside the desktop shell');

  for (const name of WATCHED_EVENTS) {
    listen(name, (e) => show(lastEvent, 'ok', `${e.event} ${JSON.stringify(e.payload)}`)).catch((failure) =>
      show(lastEvent, 'error', String(failure)),
    );
  }
  invoke<string>('plugin:app|version').then(
    (v) => (version.textContent = `v${v}`),
    () => (version.textContent = ''),
  );
  void showCall(hardware, 'check_hardware_acceleration');
  void showCall(unknown, UNKNOWN_COMMAND);
}

render(document.getElementById('root')!);
