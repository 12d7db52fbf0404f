// The interface script: utilities first, then every screen's handlers, then start-up. Later
// screens join by one import each below.
import { installKeys } from './components/keys/keys.js';
import { installModal } from './components/modal/modal.js';
import { installPermissionPrompt } from './components/permission/permission.js';
import { installTitleBar } from './components/titlebar/titlebar.js';
import { installPageEvents } from './page_events.js';
import { installPreferences } from './prefs/install.js';
import { toast } from './components/toast/toast.js';
import { applyJoin, installLoginScreen } from './screens/login/login.js';
import { boot } from './screens/boot/boot.js';
import { installChatList } from './screens/chat/list/install.js';
import { installComposer } from './screens/chat/composer/composer.js';
import { installDialogs } from './screens/info/install.js';
import { installChatView } from './screens/chat/view/install.js';
import { installDrawer } from './screens/drawer/drawer.js';
import { installLock } from './screens/lock/lock.js';
import { installTheme } from './screens/chat_settings/theme.js';

// Called by name by the host layer.
window.applyJoin = applyJoin;

installModal();
installPageEvents();
installLoginScreen();
installTitleBar();
installPermissionPrompt();
installKeys();
installChatList();
installDialogs();
installChatView();
installPreferences({ toast });
installTheme();
installComposer();
installDrawer();
installLock();
boot();
