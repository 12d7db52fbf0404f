// Every text the interface shows before and around the login.
export const OK_PREFIX = '✓ ';

export const COPIED = '✓ Скопировано';
export const CANCEL = 'Отмена';
export const CLOSE = 'Закрыть';
export const CONTINUE = 'Продолжить';
export const SAVE = 'Сохранить';
export const MORE = 'Дополнительно';

export const TITLE_MIN = 'Свернуть';
export const TITLE_MAX = 'Развернуть';
export const TITLE_CLOSE = 'Закрыть';

// The camera and microphone dialog.
export const PERM_CAM_TITLE = 'Доступ к камере и микрофону';
export const PERM_MIC_TITLE = 'Доступ к микрофону';
export const PERM_CAM_TEXT = 'Камера и микрофон нужны, чтобы записывать видеосообщения.';
export const PERM_MIC_TEXT = 'Микрофон нужен, чтобы записывать голосовые сообщения.';
export const PERM_TAIL = ' Запись идёт только после нажатия на кнопку и уходит зашифрованной.';
export const PERM_ALLOW = 'Разрешить';
export const PERM_LATER = 'Не сейчас';
export const PERM_DENIED_MIC = 'Доступ к микрофону не разрешён';
export const PERM_DENIED_CAM = 'Доступ к камере не разрешён';

// Start-up.
export const STATE_RETRY = 'Повторить';
export const autologinLabel = (user) => `Входим как ${user}…`;

// Sign-up steps and the returning-user view.
export const TG_STEPS = {
  tg1: { icon: 'mail', title: 'Твоя почта', sub: 'Пришлём код подтверждения на email.' },
  tg2: { icon: 'shield', title: 'Проверь почту', sub: 'Мы отправили код подтверждения на указанный адрес.' },
  tg3: { icon: 'user', title: 'Создай профиль', sub: 'Имя и пароль. Пароль шифрует твои ключи на этом устройстве.' },
};
export const stepEyebrow = (n) => `ШАГ ${n} ИЗ 3`;
export const SENT_TO = ['Мы отправили код на ', ' (загляни и в «Спам»).'];
export const TGIN_EYEBROW = 'С ВОЗВРАЩЕНИЕМ';
export const TGIN_TITLE = 'Войди в аккаунт';
export const TGIN_TEXT = 'Имя и пароль, которые ты создавал при регистрации.';

export const F_EMAIL = 'Электронная почта';
export const EXAMPLE_EMAIL = 'anna@example.com';
export const F_CODE = 'Код из письма';
export const F_NAME = 'Имя';
export const EXAMPLE_NAME = 'anna_k';
export const F_NAME_HINT = `Имя (латиницей, например: ${EXAMPLE_NAME})`;
export const F_PASSWORD = 'Пароль';
export const PW_PLACEHOLDER = 'Минимум 8 символов';
export const F_REMEMBER = 'Запомнить меня на этом ПК';
export const PWNOTE_HEAD = 'Сохрани пароль';
export const PWNOTE_TEXT =
  'Запиши его в надёжное место. Пароль шифрует твои ключи на этом устройстве и нигде не хранится: если забудешь, восстановление через поддержку займёт время, а старая переписка не откроется.';
export const PWNOTE_SAVED = ' Я сохранил пароль';

export const BTN_GET_CODE = 'Получить код';
export const BTN_CONTINUE = 'Продолжить';
export const BTN_CREATE = 'Создать аккаунт и войти';
export const BTN_LOGIN = 'Войти';
export const BTN_SIGNUP = 'Зарегистрироваться';
export const BTN_BUSY = '…';
export const BTN_CONNECTING = 'Подключаюсь…';
export const RESEND = 'Отправить код ещё раз';

export const NO_SERVER_BOX = 'Сервер не настроен. ';
export const NO_SERVER_LINK = 'Указать сервер';

export const LINK_HAVE_ACCOUNT = 'У меня уже есть аккаунт';
export const LINK_CREATE = 'Создать аккаунт';
export const LINK_BACK = 'Назад';
export const LINK_QR = 'Войти по QR-коду';
export const LINK_FORGOT = 'Забыл пароль';
export const LINK_SERVER = '⚙ Сервер';
export const LINK_FIRST = 'Первый вход';
export const LINK_BY_QR = 'По QR-коду';
export const LINK_BY_MAIL = 'Войти по почте';
export const LINK_FILL_QR = 'Заполнить по QR';

// Step checks.
export const E_NO_SERVER = 'Сервер не настроен.';
export const E_EMAIL = 'Впиши адрес почты.';
export const E_CODE = 'Введи код из письма (только цифры).';
export const E_NAME = 'Впиши имя.';
export const E_REPEATS = 'Слишком много одинаковых букв подряд в имени.';
export const E_PW_SHORT = 'Пароль должен содержать не менее 8 символов.';
export const E_NOT_SAVED = 'Сохрани пароль и отметь галочку: без него ключи не открыть.';
export const E_PW_FORM = 'Пароль должен быть не короче 8 символов: им шифруются твои ключи.';
export const E_SERVER_FIRST = 'Сначала укажи сервер.';
export const CODE_RESENT = '✓ Код отправлен ещё раз';
export const CODE_SENT = '✓ Код отправлен на почту (проверь и «Спам»). Он действует 5 минут';

// The two server refusals of a sign-up that are about the e-mail code.
export const CODE_FAILURES = ['Неверный код из письма.', 'Код устарел или не запрашивался. Запроси новый.'];

// The invitation and plain login forms.
export const F_PASTE = 'Данные от администратора (вставь текст или ссылку из QR)';
export const PASTE_PLACEHOLDER = 'Адрес: …\nПорт: …\nКод: …\nОтпечаток: …';
export const F_NEW_NAME = `Придумай имя (латиницей, например: ${EXAMPLE_NAME})`;
export const F_NEW_PW = 'Придумай пароль для защиты ключей';
export const F_HOST = 'Адрес сервера';
export const F_PORT = 'Порт';
export const F_INVITE = 'Код приглашения';
export const F_INVITE_NOTE = '(не нужен, если сервер открытый или регистрация по почте)';
export const F_MAIL = 'Почта';
export const F_MAIL_NOTE = '(если на сервере регистрация по почте)';
export const F_FP = 'Отпечаток сервера';
export const SCAN_JOIN_TITLE = 'Вход по QR';
export const SCAN_JOIN_HINT = 'Наведи камеру на QR-код от администратора.';
export const NOT_JOIN_QR = 'Это не QR приглашения';
export const JOIN_RECEIVED = '✓ Данные приглашения получены. Придумай имя и пароль.';

// The server window.
export const SRV_TITLE = 'Сервер';
export const SRV_TEXT = 'Это нужно один раз. Адрес даст администратор (можно вставить весь его текст целиком).';
export const SRV_PASTE = 'Данные от администратора';
export const SRV_PASTE_PLACEHOLDER = 'Адрес: …\nПорт: …\nОтпечаток: …';
export const SRV_SAVED = '✓ Сервер сохранён';
export const E_FINGERPRINT = 'Отпечаток сервера — 64 шестнадцатеричные цифры.';

// Login by a QR code shown here.
export const QR_TITLE = 'Вход по QR-коду';
export const QR_TEXT =
  'Придумай пароль для этого устройства: им зашифруются твои ключи. Потом отсканируй QR на устройстве, где ты уже вошёл.';
export const QR_PW = 'Пароль для этого устройства';
export const QR_SHOW = 'Показать QR-код';
export const QR_SCAN_TITLE = 'Отсканируй на старом устройстве';
export const QR_SCAN_TEXT = 'Открой Tolva там: «Мой аккаунт» → «Подключить новое устройство».';
export const qrCheckCode = (code) => `Код сверки ${code}`;
export const QR_WAITING = 'Жду подтверждения…';
export const QR_COPY = 'Скопировать ссылку вместо QR';
export const QR_EXPIRED = 'Код устарел. Закрой окно и начни заново.';
export const QR_CONFIRMED = 'Подтверждено, вхожу…';

// The QR scanner.
export const SCAN_STARTING = 'Запускаю камеру…';
export const SCAN_AIM = 'Наведи камеру на QR-код…';
export const SCAN_PICTURE = '🖼 Загрузить картинку с QR';
export const SCAN_NO_CAMERA =
  'Камера недоступна. Загрузи картинку с QR или вставь текст в поле «Данные от администратора».';
export const SCAN_NO_CODE = 'QR на картинке не найден.';

// The confirmation dialog.
export const ASK_OK = 'Продолжить';

// Event loop, side menu, page frame, zoom and media viewers.
export const WARN_PREFIX = '⚠ ';
export const BANNED_TITLE = 'Аккаунт заблокирован';
export const BANNED_TEXT =
  'Администратор Tolva заблокировал этот аккаунт. Переписка на этом компьютере сохранится. Если это ошибка — напиши в поддержку с экрана входа.';
export const REVOKED_TITLE = 'Нужно войти заново';
export const REVOKED_UNKNOWN = 'Аккаунт удалён с сервера.';
export const REVOKED_OTHER =
  'Этот компьютер больше не может войти в аккаунт: пароль был сброшен через поддержку или аккаунт перенесён на другое устройство.';
export const REVOKED_KEEP = ' Переписка на этом компьютере сохранится, но новые сообщения сюда приходить не будут.';
export const LOG_OUT = 'Выйти';
export const LATER = 'Позже';
export const SUPPORT_REPLY = '💬 Ответ от поддержки Tolva';
export const OWN_PREFIX = 'Вы: ';
export const MODE_WORDS = new Map([['online', 'на связи'], ['lan', 'автономный режим'], ['down', 'нет связи']]);
export const DR_ME = 'Мой аккаунт';
export const DR_ACCOUNT = 'Аккаунт';
export const DR_PRIVACY = 'Приватность';
export const DR_SOUNDS = 'Звуки';
export const DR_LOOK = 'Вид чатов';
export const DR_OFFICE = 'Для офиса';
export const DR_SUPPORT = 'Поддержка';
export const DR_ZOOM = 'Масштаб';
export const DR_ZOOM_OUT = '−';
export const DR_ZOOM_OUT_TIP = 'Меньше';
export const DR_ZOOM_IN = '+';
export const DR_ZOOM_IN_TIP = 'Больше';
export const DR_PARTNER = 'Партнёр';
export const DR_PARTNER_CODE = ' · код';
export const DR_PARTNER_TAG = 'партнёр';
export const drUpdate = (version) => `Обновление ${version}`;
export const DR_UPDATE_TEXT = 'Нажми, чтобы установить';
export const DR_UPDATE_TAG = 'новое';
export const DR_INVITE = 'Позвать друзей';
export const DR_ADVANCED = 'Продвинутые настройки';
export const DR_FAQ = 'Вопросы и ответы';
export const DR_LOCK = 'Заблокировать приложение';
export const drVersion = (version) => `Tolva ${version}`;
export const LOGOUT_ASK = 'Выйти из аккаунта?';
export const LOGOUT_TEXT = 'Ключи и история останутся на этом ПК, при входе понадобится пароль.';
export const PG_BACK = 'Назад';
export const zoomToast = (n) => `Масштаб ${n}%`;
export const vwCount = (i, n) => `${i} из ${n}`;
export const VW_DOWNLOAD = 'Скачать';
export const VW_CLOSE = 'Закрыть (Esc)';
export const VW_PREV = 'Назад (←)';
export const VW_NEXT = 'Дальше (→)';
export const VW_HINT = 'Колёсико — приблизить · двойной клик — 100%';
export const VW_HINT_MANY = ' · ← → листать';
export const VP_LOADING = 'Загружаем видео…';
export const vpLoading = (percent) => `Загружаем видео… ${percent}%`;
export const vpFailed = (err) => `Видео не загрузилось: ${err}`;
export const vpRetrying = (n) => `Связь моргнула — пробуем ещё раз (${n})…`;
export const VP_RETRY = 'Повторить';
export const VP_UNPLAYABLE = 'этот формат не воспроизводится';
export const VP_PLAY = 'Пауза (пробел)';
export const VP_SPEED = 'Скорость';
export const VP_MUTE = 'Звук (M)';
export const VP_FULL = 'На весь экран (F)';
export const VP_SAVE = 'Сохранить';
export const VP_SAVED = '✓ Сохранено в «Загрузки\\Ombrel»';
export const VP_NAME = 'video';
export const ML_TITLES = new Map([
  ['img', 'Фотографии'],
  ['vid', 'Видео'],
  ['file', 'Файлы'],
  ['link', 'Ссылки'],
  ['vo', 'Голосовые сообщения'],
]);
export const MONTHS = ['Январь', 'Февраль', 'Март', 'Апрель', 'Май', 'Июнь', 'Июль', 'Август', 'Сентябрь', 'Октябрь', 'Ноябрь', 'Декабрь'];
export const MONTHS_SHORT = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];
export const ML_ME = 'Ты';
export const ML_CAPSULE = 'Капсула';
export const ML_SHOW = 'Показать в чате';
export const ML_EMPTY = 'Пусто';
