-- What the plug-in frame and the editor read about the product.
return {
  productName = 'Korvex 2',
  makerName = 'Qelmark',
  version = '2.3.5',
  lowerCaseUnqualifiedName = 'korvex_2',
  defaultViewWidth = 900,
  defaultViewHeight = 560,
}
