// «Вопросы и ответы», until it lands.
export function openFaq() {}
