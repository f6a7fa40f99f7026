// Shows a file in the system file manager: the single-path form first, then the list form
// when the opener asks for it.
import { CommandBridge } from '../bridge/CommandBridge';

function failureTexts(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const { message, originalMessage } = (failure ?? {}) as { message?: unknown; originalMessage?: unknown };
  return `${typeof message === 'string' ? message : ''} ${typeof originalMessage === 'string' ? originalMessage : ''}`;
}

export async function revealInFolder(path: string, bridge: CommandBridge = CommandBridge.getInstance()): Promise<void> {
  try {
    await bridge.invoke('plugin:opener|reveal_item_in_dir', { path });
  } catch (failure) {
    const text = failureTexts(failure);
    if (text.includes('reveal_item_in_dir') && text.includes('missing required key paths')) {
      await bridge.revealItemInDirFallback(path);
      return;
    }
    throw failure;
  }
}
