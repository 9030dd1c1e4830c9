/* Growth of a year over the year before, in per cent. */
INIT:
  IF YEAR = '2024' THEN DO;
    IF MISSING(BEFORE) | BEFORE = 0 THEN DO;
      _MSG_ = 'No base year for ' || TRIM(REGION);
      RETURN;
    END;
    VALUE = (NOW - BEFORE) / BEFORE * 100;
  END;
  ELSE STRING = 'n/a';
RETURN;
