// Runs the start-up update check once when the root route mounts; a guard that says updates
// failed too often sends the window to the forced-update page (replacing the history entry).
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { checkForUpdates } from './index';

export function UpdateChecker() {
  const navigate = useNavigate();
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void checkForUpdates({
      enableForceGuard: true,
      onForceUpdateRequired: () => void navigate('/force-update', { replace: true }),
    });
  }, [navigate]);
  return null;
}
