// Preferences and the notification machinery at load: the stored preferences applied, sound
// unlocked by the first click, notification permission asked once, voice bubbles and frozen
// stickers wired. The chat screens lend their state through the hooks objects exported here.
import { installPrefs, prefHooks } from './prefs.js';
import { installFrozenStickers } from './frozen_stickers.js';
import { installAudioUnlock } from '../components/notify/tones.js';
import { installNotifyPermission, notifyHooks } from '../components/notify/notify_rule.js';
import { installVoicePlayer, voiceHooks } from '../components/voice/voice.js';
import { aemoErr } from '../components/anim-emoji/anim_emoji.js';

export { prefHooks, notifyHooks, voiceHooks };

// hooks: {toast} from the interface's foundations, and whatever else it lends early.
export function installPreferences({ toast = null } = {}) {
  installPrefs({ toast });
  voiceHooks.toast = toast;
  installAudioUnlock();
  installNotifyPermission();
  installVoicePlayer();
  installFrozenStickers();
  // Animated emoji: a loaded picture is marked, a failed one falls back.
  document.addEventListener(
    'load',
    (e) => {
      if (e.target instanceof HTMLImageElement && e.target.classList.contains('aemo')) e.target.classList.add('ok');
    },
    true,
  );
  document.addEventListener(
    'error',
    (e) => {
      if (e.target instanceof HTMLImageElement && e.target.classList.contains('aemo')) aemoErr(e.target);
    },
    true,
  );
}
