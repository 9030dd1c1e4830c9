/* The computed value Growth of the class YEAR: the change from 2024 to 2025 in per cent, for the
   cell's other class values. The program asks its own model for the two years' cells. */
INIT:
  L = LISTNEW();
  CALL SEND(_SELF_, '_GET_COMP_CELL_ADDRESS_', L);
  CALL LISTPUTC(L, 'YEAR', '2025');
  NOW = .;
  CALL SEND(_SELF_, '_GET_VALUES_', L, NOW);
  CALL LISTPUTC(L, 'YEAR', '2024');
  BEFORE = .;
  CALL SEND(_SELF_, '_GET_VALUES_', L, BEFORE);
  CALL LISTFREE(L);
  IF MISSING(NOW) | MISSING(BEFORE) | BEFORE = 0 THEN STRING = 'n/a';
  ELSE VALUE = (NOW - BEFORE) / BEFORE * 100;
RETURN;
