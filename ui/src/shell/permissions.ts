// The facility keys window "main" may call (the same table the shell enforces), and the
// shell's refusal texts, so the stand-in refuses exactly what the window refuses.
export const GRANTED_FACILITY_KEYS: readonly string[] = [
  'plugin:app|identifier',
  'plugin:app|name',
  'plugin:app|version',
  'plugin:deep-link|get_current',
  'plugin:dialog|confirm',
  'plugin:dialog|message',
  'plugin:dialog|open',
  'plugin:dialog|save',
  'plugin:event|listen',
  'plugin:event|unlisten',
  'plugin:fs|read_dir',
  'plugin:fs|stat',
  'plugin:log|log',
  'plugin:opener|open_url',
  'plugin:opener|reveal_item_in_dir',
  'plugin:path|resolve_directory',
  'plugin:process|restart',
  'plugin:resources|close',
  'plugin:secure-store|get',
  'plugin:secure-store|set',
  'plugin:secure-store|delete',
  'plugin:updater|check',
  'plugin:updater|download_and_install',
];

export const isFacilityKey = (cmd: string): boolean => cmd.startsWith('plugin:');
export const isGranted = (cmd: string): boolean => !isFacilityKey(cmd) || GRANTED_FACILITY_KEYS.includes(cmd);
export const notAllowedText = (cmd: string): string => `Command ${cmd} not allowed by ACL`;
export const notFoundText = (cmd: string): string => `Command ${cmd} not found`;
