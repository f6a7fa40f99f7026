// Shows a file in the system file manager. Older openers take only the list form of the
// reveal request; a refusal naming that is retried once with it.
import { CommandBridge } from '../bridge/CommandBridge';

const REVEAL = 'plugin:opener|reveal_item_in_dir';

export async function revealInFolder(path: string, bridge: CommandBridge = CommandBridge.getInstance()): Promise<void> {
  try {
    await bridge.invoke(REVEAL, { path });
  } catch (failure) {
    const text = String((failure as { message?: unknown })?.message ?? failure);
    if (text.includes('reveal_item_in_dir') && text.includes('missing required key paths')) {
      await bridge.revealItemInDirFallback(path);
      return;
    }
    throw failure;
  }
}
