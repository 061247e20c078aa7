// Written by tools/timetable/generate.mjs from data/stops.json: edit that file and regenerate.

// Column head → { stop, short }: the stop a column times and its head in compact layouts.
export const COLUMNS = {
  "Ельшанка": {
    "stop": "elshanka",
    "short": "Ельш."
  },
  "Пионерская": {
    "stop": "pionerskaya",
    "short": "Пион."
  },
  "Двор. Спорт": {
    "stop": "dvorec",
    "short": "Дв. сп."
  },
  "стад. «Монолит»": {
    "stop": "monolit",
    "short": "Монол."
  },
  "ВГТЗ": {
    "stop": "vgtz",
    "short": "ВГТЗ"
  },
  "пл. Ленина": {
    "stop": "lenin",
    "short": "Ленина"
  },
  "пл. Чекистов": {
    "stop": "chekistov",
    "short": "Чекист."
  },
  "ул. А. Матросова": {
    "stop": "matrosova",
    "short": "Матрос."
  },
  "ул. Триумфальная": {
    "stop": "triumfalnaya",
    "short": "Триумф."
  },
  "пр. Металлургов": {
    "stop": "metallurgov",
    "short": "Металл."
  },
  "стадион Монолит": {
    "stop": "stmonolit",
    "short": "Монолит"
  }
};

// The column heads of each route's sheets.
export const ROUTES = {
  "13": [
    "ул. А. Матросова",
    "ул. Триумфальная",
    "пр. Металлургов",
    "стадион Монолит",
    "пр. Металлургов",
    "ул. Триумфальная"
  ],
  "ЛМ-2": [
    "Ельшанка",
    "Пионерская",
    "Двор. Спорт",
    "стад. «Монолит»",
    "ВГТЗ",
    "стад. «Монолит»",
    "Двор. Спорт",
    "пл. Ленина"
  ],
  "ЛМ": [
    "пл. Чекистов",
    "Пионерская",
    "Двор. Спорт",
    "стад. «Монолит»",
    "ВГТЗ",
    "стад. «Монолит»",
    "Двор. Спорт",
    "пл. Ленина"
  ]
};

// Route 13 in unit coordinates: the main track (nodes without an id are bends), the depot
// and the main-track stop its spur leaves from.
export const ROUTE13 = {
  "main": [
    {
      "id": "matrosova",
      "name": "ул. Матросова",
      "short": "Матросова",
      "x": 0,
      "y": 0.05,
      "label": "up",
      "align": "start",
      "terminal": true
    },
    {
      "id": "nizhneamurskaya",
      "name": "ул. Нижнеамурская",
      "short": "Н.Амурская",
      "x": 0.12,
      "y": 0.05,
      "label": "down"
    },
    {
      "id": "kholzunova",
      "name": "ул. Хользунова",
      "short": "Хользунова",
      "x": 0.24,
      "y": 0.05,
      "label": "right"
    },
    {
      "id": "triumfalnaya",
      "name": "ул. Триумфальная",
      "short": "Триумф.",
      "x": 0.24,
      "y": 0.32,
      "label": "left"
    },
    {
      "id": "shtemenko",
      "name": "ул. Штеменко",
      "short": "Штеменко",
      "x": 0.24,
      "y": 0.5,
      "label": "left"
    },
    {
      "id": "poddubnogo",
      "name": "ул. Поддубного",
      "short": "Поддуб.",
      "x": 0.24,
      "y": 0.81,
      "label": "left"
    },
    {
      "x": 0.24,
      "y": 0.93
    },
    {
      "id": "severny",
      "name": "рынок Северный",
      "short": "Северный",
      "x": 0.32,
      "y": 0.93,
      "label": "down"
    },
    {
      "id": "eremenko",
      "name": "ул. Ерёменко",
      "short": "Ерёменко",
      "x": 0.38,
      "y": 0.93,
      "label": "up"
    },
    {
      "id": "college",
      "name": "Колледж",
      "short": "Колледж",
      "x": 0.52,
      "y": 0.93,
      "label": "down"
    },
    {
      "id": "metallurgov",
      "name": "пр. Металлургов",
      "short": "Металл.",
      "x": 0.78,
      "y": 0.93,
      "label": "right"
    },
    {
      "id": "bogunskaya",
      "name": "ул. Богунская",
      "short": "Богунская",
      "x": 0.78,
      "y": 0.58,
      "label": "right"
    },
    {
      "id": "kuznetsova",
      "name": "ул. Кузнецова",
      "short": "Кузнецова",
      "x": 0.78,
      "y": 0.4,
      "label": "left"
    },
    {
      "x": 0.89,
      "y": 0.4
    },
    {
      "id": "stmonolit",
      "name": "ст. Монолит",
      "short": "Монолит",
      "x": 0.89,
      "y": 0.225,
      "label": "up",
      "align": "end",
      "terminal": true
    }
  ],
  "junction": "triumfalnaya",
  "depot": {
    "id": "depot",
    "name": "Депо",
    "short": "Депо",
    "x": 0.42,
    "y": 0.32,
    "label": "up",
    "depot": true
  }
};
