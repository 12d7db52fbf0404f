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

// Chat list
export const CL_GROUPS = 'Группы';
export const CL_UNREAD = 'Непрочитанные';
export const CL_ALL = 'Все';
export const CL_ARCHIVE = 'Архив';
export const CL_ARCHIVE_LINE = 'Чаты без лишнего шума. Новое сообщение вернёт чат в общий список.';
export const CL_SUPPORT = 'Поддержка Tolva';
export const CL_YOU = 'Вы: ';
export const CL_TYPING = 'печатает…';
export const CL_DRAFT = 'Черновик:';
export const CL_NO_MESSAGES = 'нет сообщений';
export const CL_NOT_FOUND = 'Ничего не найдено в чатах.';
export const CL_EMPTY = 'Пока нет чатов.';
export const CL_EMPTY_HINT = 'Нажми «＋ Чат» и введи имя друга.';
export const CL_SEARCH_HEAD = 'Сообщения';
export const NET_ONLINE = 'На связи';
export const NET_ONLINE_TIP = 'Сервер Tolva';
export const NET_LAN = 'Автономный режим';
export const NET_DOWN = 'Нет связи';
export const NET_DOWN_TIP = 'переподключаюсь…';
export const NET_TO_LAN = 'Интернета нет. Переключились на запасной сервер, переписка продолжается';
export const NET_BACK_FROM_LAN = 'Интернет вернулся. Снова на основном сервере';
export const NET_RESTORED = '✓ Связь восстановлена';
export const NET_BAR = 'Нет связи с сервером';
export const NET_BAR_LINE = 'Переподключаемся';
export const netTry = (n) => ` · попытка ${n}`;
export const netSince = (s) => (s < 60 ? ` · ${s} с` : ` · ${Math.floor(s / 60)} мин`);
export const netQueue = (n) => ` · в очереди ${n}`;
export const NET_RECONNECT = 'Переподключиться';
export const CM_UNPIN = 'Открепить';
export const CM_PIN = 'Закрепить';
export const CM_UNARCH = 'Вернуть из архива';
export const CM_ARCH = 'В архив';
export const CM_UNARCHIVED = 'Чат возвращён';
export const CM_ARCHIVED = 'Чат в архиве';
export const cmUnmuteUntil = (time) => `Включить звук · сейчас до ${time}`;
export const CM_UNMUTE = 'Включить звук';
export const CM_MUTE = 'Выключить уведомления';
export const CM_MUTE_1H = 'На 1 час';
export const CM_MUTE_8H = 'На 8 часов';
export const CM_MUTE_2D = 'На 2 дня';
export const CM_MUTE_EVER = 'Навсегда';
export const cmMutedUntil = (time) => `Без звука до ${time}`;
export const CM_MUTED = 'Уведомления выключены';
export const CM_READ = 'Пометить как прочитанное';
export const CM_UNREAD = 'Пометить как непрочитанное';
export const CM_UNCONTACT = 'Убрать из контактов';
export const CM_CONTACT = 'Добавить в контакты';
export const CM_CLEAR = 'Очистить историю';
export const CM_UNBLOCK = 'Разблокировать';
export const CM_BLOCK = 'Заблокировать';
export const CM_CLEAR_SAVED = 'Очистить Избранное';
export const CM_DELETE_CHAT = 'Удалить чат';
export const CLEAR_TITLE = 'Очистить историю?';
export const CLEAR_TEXT = 'Сообщения в этом чате удалятся только у тебя. У собеседника останутся. Чат останется в списке.';
export const CLEAR_OK = 'Очистить';
export const CLEARED = 'История очищена';
export const blockTitle = (name) => `Заблокировать ${name}?`;
export const BLOCK_TEXT = 'Его сообщения перестанут доходить до тебя. Разблокировать можно здесь же или в Конфиденциальности.';
export const BLOCKED = 'Заблокирован';
export const UNBLOCKED = 'Разблокирован';
export const DEL_TITLE = 'Удалить чат?';
export const DEL_SAVED_TEXT = 'Все заметки в «Избранном» будут стёрты у тебя.';
export const delText = (name) => `Переписка с ${name} исчезнет без следа. Можно удалить только у себя или у обоих сразу.`;
export const DEL_BOTH = 'Удалить у обоих';
export const DEL_MINE = 'Удалить только у меня';
export const DELETED = '✓ Чат удалён';
export const NEWS_TITLE = 'Новости Tolva';
export const NEWS_HEAD = 'Скоро';
export const NEWS_TEXT =
  'Здесь появятся уведомления от Tolva: когда выходит обновление и что в нём изменилось. Можно будет прочитать всё, не выходя из приложения.';
export const NEWS_SOON = 'скоро';
export const NEWS_SAMPLE = 'Так это будет выглядеть';
export const NEWS_ITEMS = ['Новая тема «Бордо и чёрный»', 'Шапка профиля', 'Удаление чата у обоих'];
// Composer
export const CM_EDIT = 'Изменить сообщение';
export const CM_OWN = 'Вы: ';
export const CM_UNDELIVERED = 'Не доставлено: ';
export const CM_TOO_BIG = 'Файл больше 4 ГБ';
export const cmSending = (name) => `Шифруем и отправляем «${name}»…`;
export const CM_SENT = '✓ Отправлено';
export const CM_FILE = 'файл';
export const CM_ALMOST = 'почти готово…';
export const CM_NOT_SENT = 'не отправлено';
export const CM_REMOVE = 'Убрать';
export const cmFiles = (n) => (n === 1 ? 'Отправить файл' : `Отправить ${n} файла(ов)`);
export const cmPhotos = (n) => (n === 1 ? 'Отправить изображение' : `Отправить ${n} фото`);
export const cmVideos = (n) => (n === 1 ? 'Отправить видео' : `Отправить ${n} видео`);
export const CM_AS_FILE = 'Отправить как файл';
export const CM_AS_FILE_NOTE = 'без сжатия и превью';
export const CM_CAPTION = 'Подпись';
export const CM_ADD = 'Добавить';
export const CM_SEND = 'Отправить';
export const CM_NO_VOICE = 'Запись голоса не поддерживается в этом окне';
export const CM_NO_MIC = 'Нет доступа к микрофону';
export const CM_VOICE_NAME = 'Голосовое';
export const CM_VOICE_ASK = 'Отправить голосовое?';
export const CM_DELETE = 'Удалить';
export const CM_OPEN_CHAT = 'Сначала открой чат';
export const CM_NO_VIDEO = 'Запись видео не поддерживается в этом окне';
export const CM_NO_CAM = 'Нет доступа к камере или микрофону';
export const CM_CAPSULE = 'Капсула';
export const CM_CAPSULE_TEXT = 'Видеосообщение до минуты. Перед отправкой можно пересмотреть.';
export const CM_RECORD = 'Записать';
export const CM_RECENT = 'Недавние';
export const CM_MY_STK = 'Мои стикеры';
export const CM_MY_GIF = 'Мои GIF';
export const CM_STK = 'Стикеры';
export const CM_RIGHT_DEL = 'правый клик — удалить';
export const CM_ADD_STK = 'Добавить стикер';
export const CM_STK_LABEL = 'Стикер';
export const CM_ADD_GIF = 'Добавить GIF';
export const CM_GIF_LABEL = 'GIF';
export const CM_DEL_ASK = 'Удалить из своих?';
export const CM_DEL_TEXT = 'Пропадёт только из твоей коллекции. Отправленные сообщения останутся.';
export const CM_NEED_PIC = 'Нужна картинка: PNG, WEBP, JPG или GIF';
export const CM_BAD_PIC = 'Не удалось открыть картинку';
export const CM_STK_BIG = 'Слишком большой файл: до 8 МБ';
export const CM_GIF_ADDED = '✓ GIF добавлен';
export const CM_STK_ADDED = '✓ Стикер добавлен';
// New chat and group dialogs, calls, the office page, the shortcut page and the partner card.
export const NC_TITLE = 'Новый чат';
export const NC_TEXT = 'Начни вводить имя, найдём человека. Или впиши точное имя.';
export const NC_FIELD = 'Имя или @логин';
export const NC_NONE = 'Никого не нашли.';
export const NC_OPEN = 'Открыть чат';
export const NC_SCAN = 'Сканировать QR друга';
export const NC_INVITE = 'Пригласить друга в Tolva';
export const NC_GROUP = 'Создать группу';
export const FRIEND_QR_TITLE = 'QR друга';
export const FRIEND_QR_HINT = 'Наведи камеру на QR из «Пригласить друга».';
export const NOT_FRIEND_QR = 'Это не QR-код друга';
export const NG_TITLE = 'Новая группа';
export const NG_TEXT = 'Ты станешь владельцем и сможешь убирать участников.';
export const NG_NAME = 'Название';
export const NG_NAME_EXAMPLE = 'Например: Семья';
export const NG_MEMBERS = 'Участники';
export const NG_MEMBERS_NOTE = 'можно добавить и позже';
export const NG_CREATE = 'Создать группу';
export const NG_NEED_NAME = 'Придумай название группы.';
export const CALLS_TITLE = 'Звонки — скоро';
export const CALLS_TEXT =
  'Мы делаем звонки по интернету: голосом и с видео, с тем же сквозным шифрованием, что и сообщения. Появятся в одном из ближайших обновлений.';
export const CALLS_OK = 'Жду';
export const OFFICE_TITLE = 'Tolva для офиса';
export const OFFICE_SUB = 'Чат, который работает, даже когда интернета в офисе нет.';
export const SOON = 'скоро';
export const OFFICE_CARDS = [
  { id: 'net', icon: 'wifi', title: 'Автономный режим', text: 'Запасной сервер в офисе: пропал интернет — переписка идёт через него, вернулся — обратно.' },
  { id: 'off', icon: 'zap', title: 'Без интернета рядом', text: 'Сообщения коллегам по Wi-Fi в одной сети и по Bluetooth, вообще без сервера.' },
  { id: 'srv', icon: 'server', title: 'Свой сервер в офисе', text: 'Tolva ADMIN ставит сервер на компьютер офиса: данные не уходят за его пределы.' },
  { id: '', icon: 'clock', title: 'Рабочие часы и автоответ', text: 'Автоответ клиентам вне рабочего времени.' },
  { id: '', icon: 'message-circle', title: 'Быстрые ответы', text: 'Шаблоны для частых вопросов по «/».' },
];
export const SRV_OWN_TITLE = 'Свой сервер в офисе';
// Text around the bold product name.
export const SRV_OWN_TEXT = [
  'Установи ',
  'Tolva ADMIN',
  ' на компьютер, который всегда включён в офисе, и выбери «Мой компьютер». Затем в Tolva у сотрудников: меню → «Автономный режим» → адрес этого компьютера. Переписка останется зашифрованной от устройства до устройства.',
];
export const SRV_OWN_OK = 'Понятно';
export const KEYS_TITLE = 'Сочетания клавиш';
export const NO_UNREAD = 'Непрочитанных нет';
export const SOUND_ON = 'Звук включён';
export const SOUND_OFF = 'Звук выключен';
export const PRT_PILL = 'Коллаборация · Tolva × ';
export const PRT_SOMEONE = 'партнёр';
export const PRT_HEAD = ['Переписка без слежки —', 'интернет без границ'];
export const PRT_CODE = 'Промокод';
export const PRT_COPY = 'Копировать';
export const PRT_CODE_COPIED = '✓ Промокод скопирован';
export const PRT_TRY = 'Попробовать бесплатно';
export const PRT_CALL_FRIEND = 'Позвать друга в Tolva';
export const prtInvite = (me, code, title) =>
  `Привет! Я в Tolva — мессенджер с шифрованием. Найди меня: @${me}.` +
  (code ? ` А ещё по коду ${code} — бонус от ${title || 'нашего партнёра'}.` : '');
export const PRT_INVITE_COPIED = '✓ Приглашение скопировано — отправь его другу';
export const PRT_NOTE = 'Tolva не передаёт партнёру твои данные и переписку.';
export const PRT_BADGE = 'Партнёр Tolva';
// Chat view
export const CV_PLACE_TITLE = 'Выбери чат или создай новый';
export const CV_PLACE_TEXT = 'Сообщения и файлы шифруются на твоём устройстве и расшифровываются только у получателя.';
export const cvBlocked = (name) => `Ты заблокировал ${name}`;
export const CV_UNBLOCK = 'Разблокировать';
export const CV_ST_SAVED = 'заметки и файлы для себя';
export const CV_ST_GROUP = 'группа';
export const CV_ST_TYPING = 'печатает…';
export const CV_ST_ONLINE = 'в сети';
export const CV_ST_OFFLINE = 'не в сети';
export const CV_ST_DIRECT = 'личный чат';
export const CV_SEEN = 'был(а) ';
export const CV_TODAY_AT = 'сегодня в ';
export const CV_AT = ' в ';
export const CV_CALL = 'Звонок — скоро';
export const CV_SEARCH = 'Поиск по сообщениям';
export const CV_GROUP = 'Группа';
export const CV_INFO = 'Информация';
export const cvForwarded = (name) => `Переслано от ${name}`;
export const CV_DELETED = '🚫 Сообщение удалено';
export const CV_EDITED_SHORT = 'изм. ';
export const CV_EDITED = 'изменено · ';
export const CV_YOU = 'Ты';
export const CV_WAIT = 'Ждёт связи: уйдёт, когда появится интернет или собеседник окажется рядом';
export const CV_T_REACT = 'Реакция';
export const CV_T_REPLY = 'Ответить';
export const CV_T_FORWARD = 'Переслать';
export const CV_T_COPY = 'Копировать';
export const CV_T_MYGIF = 'В мои GIF';
export const CV_T_MYSTK = 'В мои стикеры';
export const CV_T_EDIT = 'Изменить';
export const CV_T_DELETE = 'Удалить';
export const CV_STICKER = 'Стикер';
export const CV_GIF = 'GIF';
export const cvTapToShow = (size) => `${size} · нажми, чтобы показать`;
export const CV_SAVED_DL = '✓ Сохранено в «Загрузки\\Ombrel»';
export const CV_FILE = 'файл';
export const CV_DEL_TITLE = 'Удалить сообщение?';
export const CV_DEL_OWN = 'Удалить у всех: сообщение исчезнет полностью, без следа. Или только у себя.';
export const CV_DEL_OTHER = 'Сообщение исчезнет только у тебя: чужое удалить у других нельзя.';
export const CV_DEL_ALL = 'Удалить у всех';
export const CV_DEL_ME = 'Удалить у меня';
export const CV_FW_TITLE = 'Переслать';
export const CV_FW_NONE = 'Нет чатов';
export const CV_FW_DONE = '✓ Переслано';
export const CV_DL_TITLE = 'Скачать файл?';
export const cvDlFrom = (size, name) => `${size} · от ${name}`;
export const CV_DL_RISK_A = 'Файлы ';
export const CV_DL_RISK_B = ' могут содержать вирусы или программы, которые украдут аккаунты. Скачивай, только если точно знаешь, что это и от кого.';
export const CV_DL_SAFE = 'Открывай файлы только от людей, которым доверяешь.';
export const CV_DL_SMALL = '⚠ Архив подозрительно маленький — так часто выглядят вредоносные ярлыки и скрипты.';
export const CV_DL_GO = 'Скачать';
export const CV_DL_ANYWAY = 'Всё равно скачать';
export const CV_IMG_COPIED = '✓ Изображение скопировано';
export const CV_IMG_COPY_FAILED = 'Не удалось скопировать изображение';
export const CV_PICK_CHAT = 'Выбери чат';
export const CV_SUB_SAVED = 'Заметки для себя';
export const CV_SUB_GROUP = 'Группа';
export const CV_SUB_ONLINE = 'Сейчас на связи';
export const CV_SUB_NONE = 'Tolva · вместе ближе';
export const cvPartner = (title) => `Команда ${title} · партнёр Tolva`;
export const CV_PARTNER_UNKNOWN = 'партнёра';
export const CV_B_CHAT = 'Чат';
export const CV_B_SOUND = 'Звук';
export const CV_B_SEARCH = 'Поиск';
export const CV_B_MORE = 'Ещё';
export const CV_I_UNAME = 'Имя пользователя';
export const CV_I_BDAY = 'День рождения';
export const CV_I_ABOUT = 'О себе';
export const CV_I_CHANNEL = 'Личный канал';
export const CV_N_IMAGE = ['фотография', 'фотографии', 'фотографий'];
export const CV_N_VIDEO = ['видео', 'видео', 'видео'];
export const CV_N_FILE = ['файл', 'файла', 'файлов'];
export const CV_N_LINK = ['ссылка', 'ссылки', 'ссылок'];
export const CV_N_AUDIO = ['голосовое сообщение', 'голосовых сообщения', 'голосовых сообщений'];
export const CV_MEDIA = 'МЕДИА И ФАЙЛЫ';
export const CV_MEDIA_NONE = 'Пока нет вложений';
export const CV_VOICE_TILE = 'Голосовое';
export const CV_VNOTE_TILE = 'Капсула';
export const CV_LINKS = 'ОБЩИЕ ССЫЛКИ';
export const CV_LINKS_NONE = 'Пока нет ссылок';
export const CV_FAV_TITLE = 'ИЗБРАННОЕ';
export const CV_FAV_TEXT = 'Твой личный чат: пиши себе заметки, сохраняй файлы и пересылай сюда сообщения из других чатов. Видишь только ты.';
export const cvMembers = (n) => `УЧАСТНИКИ (${n})`;
export const CV_ME = 'это ты';
export const CV_OWNER = 'владелец';
export const CV_REMOVE = 'Убрать';
export const CV_REMOVE_TITLE = 'Убрать участника?';
export const cvRemoveText = (name) => `${name} больше не сможет читать новые сообщения группы.`;
export const CV_ENC_TITLE = 'ШИФРОВАНИЕ';
export const CV_ENC_TEXT = 'Сообщения зашифрованы';
export const CV_G_LOOK = 'Оформление группы';
export const CV_G_ADD = 'Добавить участников';
export const CV_G_ADD_TITLE = 'Добавить в группу';
export const CV_G_ADD_GO = 'Добавить';
export const CV_G_ADD_NONE = 'Отметь, кого добавить.';
export const cvUndelivered = (names) => `Не доставлено: ${names}`;
export const CV_G_RENAME = 'Переименовать';
export const CV_G_NAME_TITLE = 'Название группы';
export const CV_G_NAME = 'Название';
export const CV_G_SAVE = 'Сохранить';
export const CV_G_LEAVE = 'Выйти из группы';
export const CV_G_LEAVE_TEXT = 'Ты перестанешь получать сообщения этой группы.';
export const CV_G_LEAVE_GO = 'Выйти';
export const CV_M_REPLY = 'Ответить';
export const CV_M_EDIT = 'Изменить';
export const CV_M_COPY_TEXT = 'Копировать текст';
export const CV_M_COPY_IMG = 'Копировать изображение';
export const CV_M_REVEAL = 'Сохранить и показать в папке';
export const CV_M_SAVE_AS = 'Сохранить как…';
export const CV_M_MYSTK = 'В мои стикеры';
export const CV_M_FORWARD = 'Переслать';
export const CV_M_DELETE = 'Удалить';
export const CV_M_TODAY = 'сегодня';
export const CV_M_ST = { read: 'прочитано', delivered: 'доставлено', sent: 'отправлено', wait: 'ждёт связи' };
export const CV_REACT_FAILED = 'Реакция не дошла: ';
export const QUICK = ['👍', '❤️', '😂', '😮', '😢', '🔥', '👎', '🎉'];
export const CV_DL_FAILED = 'Не удалось загрузить';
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
// Contacts, the people picker, the invitation, privacy, password and the blocked list.
export const CT_TITLE = 'Контакты';
export const CT_ADD_PH = 'имя друга';
export const CT_ADD = 'Добавить';
export const CT_SEARCH = 'Поиск по контактам';
export const CT_ONLINE = 'в сети';
export const CT_WRITE = 'Написать';
export const CT_REMOVE = 'Убрать из контактов';
export const CT_NONE_HEAD = 'Никого не нашли';
export const CT_NONE_TEXT = 'Попробуй другое имя.';
export const CT_EMPTY_HEAD = 'Пока пусто';
export const CT_EMPTY_TEXT = 'Добавь друга по @имени выше или из меню чата: «Добавить в контакты».';
export const CT_REMOVE_ASK = 'Убрать из контактов?';
export const ctRemoveText = (name) => `${name} пропадёт из списка. Переписка останется.`;
export const CT_REMOVE_GO = 'Убрать';
export const ctAdded = (name) => `✓ ${name} в контактах`;
export const CT_REMOVED = 'Убрано из контактов';
export const CT_PP_FIELD = 'Найти или вписать @имя';
export const CT_PP_CONTACTS = 'Контакты';
export const CT_PP_RECENT = 'Недавние чаты';
export const CT_PP_FOUND = 'Найдено';
export const ctPpEnter = (q) => `Нажми Enter, чтобы найти @${q}`;
export const CT_PP_EMPTY = 'Контактов пока нет. Впиши @имя друга.';
export const CT_INV_LINK = 'ombrel://chat?u=';
export const ctInvText = (name) =>
  `Привет! Я в Tolva. Найди меня по логину @${name}: «Новый чат» -> поиск. Или отсканируй мой QR-код в приложении.`;
export const CT_INV_TITLE = 'Пригласить друга';
export const CT_INV_SUB = 'Покажи QR-код или отправь текст';
export const CT_INV_LOGIN = 'Твой логин';
export const CT_INV_SAVE = 'Скачать QR';
export const CT_INV_COPY_LINK = 'Скопировать ссылку';
export const CT_INV_MSG = 'Сообщение для друга';
export const CT_INV_COPY_TEXT = 'Скопировать приглашение';
export const CT_INV_SHARE = 'Поделиться';
export const ctInvFile = (name) => `tolva-${name}.png`;
export const CT_AD_OPTS = [[0, 'Выкл.'], [1, '1 день'], [7, '1 неделя'], [30, '1 месяц'], [365, '1 год']];
export const CT_ALL_NONE = [['all', 'Все'], ['none', 'Никто']];
export const CT_INACT = [[1, '1 месяц'], [3, '3 месяца'], [6, '6 месяцев'], [12, '12 месяцев'], [18, '18 месяцев']];
export const CT_NO_VALUE = '—';
export const CT_PRIV = 'Конфиденциальность';
export const CT_SEC = 'Безопасность';
export const CT_PASSWORD = 'Пароль';
export const CT_CHANGE = 'Сменить';
export const CT_AUTODEL = 'Автоудаление сообщений';
export const CT_LOCK = 'Код-пароль';
export const CT_ON = 'Вкл.';
export const CT_OFF = 'Выкл.';
export const CT_BLOCKED_ROW = 'Заблокированные пользователи';
export const CT_SEC_NOTE = 'Автоудаление стирает сообщения только на этом устройстве. Код-пароль блокирует окно приложения.';
export const CT_WHO = 'Кто видит мои данные';
export const CT_SEEN = 'Время захода';
export const CT_PHOTO = 'Фотографии профиля';
export const CT_ABOUT = 'О себе';
export const CT_BDAY = 'День рождения';
export const CT_FIND = 'Меня можно найти поиском';
export const CT_FIND_PAGE = 'Кто может найти меня';
export const CT_STRANGERS = 'Новые чаты с незнакомцами';
export const CT_STRANGERS_SW = 'Без звука и уведомлений';
export const CT_STRANGERS_NOTE = 'Сообщения от людей, с которыми у тебя ещё нет чата, будут приходить без звука.';
export const CT_DEL = 'Удаление аккаунта';
export const CT_INACTIVE = 'При неактивности';
export const CT_INACTIVE_PAGE = 'Удалять аккаунт при неактивности';
export const CT_DEL_NOTE = 'Если ты не заходишь дольше этого срока, аккаунт и его данные на сервере удаляются.';
export const CT_AUTODEL_ASK = 'Удалить старые сообщения?';
export const CT_AUTODEL_TEXT = 'Сообщения старше выбранного срока удалятся с этого устройства.';
export const CT_AUTODEL_GO = 'Удалить';
export const CT_PW_OLD = 'Старый пароль';
export const CT_PW_NEW = 'Новый пароль (от 8 символов)';
export const CT_PW_AGAIN = 'Повтори новый пароль';
export const CT_PW_MISMATCH = 'Пароли не совпадают.';
export const CT_PW_GO = 'Сменить пароль';
export const CT_PW_DONE = '✓ Пароль изменён';
export const CT_BL_TITLE = 'Заблокированные';
export const CT_UNBLOCK = 'Разблокировать';
export const CT_BL_EMPTY = 'Список пуст.';
export const CT_BL_HOW = 'Заблокировать можно через меню чата (правая кнопка по чату).';
export const CT_BL_NOTE = 'Заблокированный не сможет писать тебе: его сообщения просто не доходят.';
// Lock code and the lock screen.
export const LK_WRONG = 'Неверный код';
export const lkWait = (n) => `Слишком много неудачных попыток. Подожди ${n} с.`;
export const LK_FORGOT = 'Забыл код-пароль?';
export const LK_FORGOT_TEXT = 'Код-пароль снимается выходом из аккаунта. Ключи и история останутся на этом ПК, при входе понадобится пароль.';
export const LK_FORGOT_GO = 'Выйти';
export const LK_PAGE = 'Код-пароль';
export const LK_OFF = 'Выключить код-пароль';
export const LK_CHANGE = 'Сменить код';
export const LK_NOTE = 'Приложение будет блокироваться при запуске и после 5 минут бездействия.';
export const LK_NEW = 'Новый код-пароль';
export const LK_CODE = 'Код (от 4 цифр или символов)';
export const LK_REPEAT = 'Повтори код';
export const LK_ON = 'Включить';
export const LK_SHORT = 'Минимум 4 символа.';
export const LK_MISMATCH = 'Коды не совпадают.';
export const LK_DONE = '✓ Код-пароль включён';
export const LK_CURRENT = 'Текущий код-пароль';
export const LK_CURRENT_CODE = 'Код';
export const LK_NEXT = 'Продолжить';
export const LK_OFF_DONE = '✓ Код-пароль выключен';
export const LK_STORE_FAILED = 'Не удалось сохранить код-пароль. Прежняя настройка осталась.';
// The advanced settings page.
export const AV_TITLE = 'Продвинутые настройки';
export const AV_DATA = 'Данные и память';
export const AV_STORAGE = 'Управление памятью устройства';
export const AV_STORAGE_NOTE = 'Здесь хранятся скачанные и отправленные файлы. История переписки считается отдельно.';
export const AV_MEM = 'Память устройства';
export const AV_T_SIZE = 'файлы';
export const AV_T_FILES = 'файлов';
export const AV_T_MSGS = 'сообщений';
export const AV_MEM_NOTE =
  'Если очистить файлы, они пропадут с этого устройства. С сервера их можно скачать повторно только пока они там хранятся (14 дней).';
export const AV_CLEAR = 'Очистить файлы';
export const AV_CLEAR_ASK = 'Очистить файлы?';
export const AV_CLEAR_TEXT = 'Скачанные файлы удалятся с этого устройства.';
export const AV_CLEAR_OK = 'Очистить';
export const AV_DONE = '✓ Готово';
export const AV_CLOSE = 'Закрытие окна';
export const AV_CROSS = 'Крестик';
export const AV_CLOSE_OPTS = [
  ['', 'Спрашивать'],
  ['tray', 'В трей'],
  ['quit', 'Выйти'],
];
export const AV_SAVED = '✓ Сохранено';
export const AV_CLOSE_NOTE = '«В трей» — Tolva прячется к часам, сообщения и уведомления продолжают приходить. Выйти совсем — правой кнопкой по значку в трее → «Выйти».';
export const AV_AUTO = 'Автозагрузка медиа';
export const AV_AUTO_DM = 'В личных чатах';
export const AV_AUTO_GRP = 'В группах';
export const AV_AUTO_NOTE = 'Если выключить, картинки не будут загружаться сами, их можно открыть нажатием.';
export const AV_WIN = 'Название окна';
export const AV_T_CHAT = 'Показывать название чата';
export const AV_T_CNT = 'Счётчик непрочитанных сообщений';
export const AV_FRAME = 'Системная рамка окна';
export const AV_FRAME_TOAST = 'Применится после перезапуска';
export const AV_FRAME_NOTE = 'Системная рамка включится после перезапуска приложения.';
export const AV_MEDIA = 'Сбросить доступ к камере и микрофону';
export const AV_MEDIA_DONE = '✓ Доступ сброшен: приложение спросит снова';
export const AV_MEDIA_FAILED = 'Не удалось сбросить доступ: хранилище браузера недоступно.';

// Settings pages: «Уведомления и звуки» (NS_) and «Настройки чатов» (CS_).
export const NS_TITLE = 'Уведомления и звуки';
export const NS_GENERAL = 'Общие';
export const NS_BN = 'Показывать уведомления';
export const NS_BN_SUB = 'Всплывающие карточки о новых сообщениях';
export const NS_SOUND = 'Звук';
export const NS_VOL = 'Громкость';
export const NS_SHOW = 'Что показывать';
export const NS_PREVIEW = 'Текст сообщения';
export const NS_PREVIEW_SUB = 'Если выключить, будет только «Новое сообщение»';
export const NS_DM = 'Личные чаты';
export const NS_GRP = 'Группы';
export const NS_WHERE = 'Где появляются карточки';
export const NS_SCREEN = 'Экран';
export const NS_CORNERS = [
  ['tl', 'Вверху слева'],
  ['tr', 'Вверху справа'],
  ['bl', 'Внизу слева'],
  ['br', 'Внизу справа'],
];
export const NS_COUNT = 'Сколько карточек сразу';
export const NS_SECS = 'Сколько секунд висят';
export const NS_EXAMPLE = 'Показать пример';
export const NS_EXAMPLE_FROM = 'Tolva';
export const NS_EXAMPLE_TEXT = 'Так выглядит новое сообщение';
export const NS_QUIET = 'Не беспокоить';
export const NS_Q_ON = 'По расписанию';
export const NS_Q_SUB = 'В это время без звука и без карточек';
export const NS_Q_FROM = 'С';
export const NS_Q_TO = 'До';
export const NS_COUNTER = 'Счётчик непрочитанных';
export const NS_C_MUTED = 'Учитывать чаты без звука';
export const NS_C_CHATS = 'Считать чаты, а не сообщения';
export const NS_C_CHATS_SUB = 'Число в заголовке окна';
export const NS_OS_CARD = 'Системные уведомления';
export const NS_OS = 'Системные уведомления';
export const NS_OS_SUB = 'Когда Tolva свёрнут, в трее или в другом окне';
export const CS_TITLE = 'Настройки чатов';
export const CS_MSGS = 'Сообщения';
export const CS_ENTER = 'Enter отправляет (иначе Ctrl+Enter)';
export const CS_BIG = 'Крупный шрифт';
export const CS_DBL = 'Двойной клик по сообщению';
export const CS_DBL_OPTS = [
  ['reply', 'Ответ'],
  ['react', 'Реакция ❤️'],
];
export const CS_TB_REPLY = 'Кнопка ответа в сообщениях';
export const CS_TB_REACT = 'Кнопка реакции в сообщениях';
export const CS_KEYS = 'Сочетания клавиш';
export const CS_POWER = 'Энергосбережение';
export const CS_ANIM_STK = 'Анимация стикеров и GIF';
export const CS_ANIM_CHAT = 'Анимации в чатах';
export const CS_ANIM_UI = 'Анимации интерфейса';
export const CS_THEME = 'Тема оформления';
export const CS_OWN = 'Свои цвета';
export const CS_ACC = 'Цвет акцента';
export const CS_ACC_SUB = 'кнопки, свои сообщения';
export const CS_BG = 'Цвет фона';
export const CS_BG_SUB = 'весь интерфейс';
export const CS_RESET = 'Сбросить свои цвета';
export const CS_RESET_DONE = '✓ Цвета сброшены';
export const CS_EMOJI = 'Эмодзи';
export const CS_ANIM_EMO = 'Анимированные эмодзи';
export const csEmojiNote = (host) =>
  `Одиночные эмодзи в чате двигаются. Анимации скачиваются с ${host} (Noto Animated Emoji, CC BY 4.0): ${host} видит твой IP-адрес и какое эмодзи загружено, но не текст переписки. Без интернета показывается обычный значок.`;
export const CS_LOOK = 'Оформление';
export const CS_GLOSS = 'Глянец (пробный)';
export const CS_RAIL = 'Положение панели';
export const CS_RAILS = [
  ['top', 'Сверху'],
  ['left', 'Слева'],
  ['bottom', 'Снизу'],
  ['right', 'Справа'],
];
export const CS_WALL = 'Обои чата';
export const CS_WALL_OWN = 'Своё фото';
export const CS_WALL_DIM = 'Затемнение';
export const CS_WALL_BIG = 'Фото слишком большое';
export const CS_WALL_SET = '✓ Обои установлены';
export const CS_WALL_BAD = 'Не удалось открыть файл';
export const CS_ACCENT = 'Цвет';
